#include "tree_operations.hpp"

#include <optional>
#include <utility>

#include "capi/object.hpp"
#include "tree_statistics.hpp"

namespace morvane::brantor {

namespace {

const capi::Name threading_name("threading"), lock_name("Lock"),
    atomic_available_name("ATOMIC_AVAILABLE"), atomic_counter_name("AtomicCounter"),
    size_name("size");

capi::Ref new_counter() {
  capi::Ref counter_class = capi::module_global(brantor_module.module(), atomic_counter_name);
  capi::Ref zero = capi::to_python(std::int64_t{0});
  return capi::call(counter_class.get(), {zero.get()});
}

// stored == block, truth-tested, with the stored block kept alive meanwhile.
bool stored_equals(const capi::Ref& stored, PyObject* block) {
  capi::Ref held = stored.copy();
  capi::Ref equal = capi::checked(PyObject_RichCompare(held.get(), block, Py_EQ));
  return capi::truth(equal.get());
}

// The comparison runs Python code while the tree is being walked; if that
// code got another writer in (by releasing the lock it does not own), the
// walk's nodes may be gone, so the delete stops.
void check_unchanged(const TreeObject& self, const TreeVersion& version) {
  if (version_of(self) != version)
    capi::raise(PyExc_RuntimeError, "FastRedBlackTree changed during delete");
}

capi::Ref pair(PyObject* first, PyObject* second) {
  return capi::checked(PyTuple_Pack(2, first, second));
}

// self.size(), honouring overrides in subclasses (tests/brantor/test_module.py,
// test_subclass_overrides_are_honoured).
capi::Ref size_result(PyObject* self) {
  if (is_exact_tree(self)) return capi::to_python(capi::as<TreeObject>(self).tree.record_count());
  return capi::call_method(self, size_name);
}

}  // namespace

void init_tree(TreeObject& self, std::uint32_t sample_rate) {
  PyObject* module = brantor_module.module();
  capi::Ref threading = capi::module_global(module, threading_name);
  self.write_lock = capi::call_method(threading.get(), lock_name);
  self.sample_rate = sample_rate;
  capi::Ref available = capi::module_global(module, atomic_available_name);
  bool use_atomic = capi::truth(available.get());
  if (use_atomic) {
    capi::Ref counter_class = capi::module_global(module, atomic_counter_name);
    use_atomic = capi::truth(counter_class.get());
  }
  if (use_atomic) {
    self.op_counter = new_counter();
    self.sampled_counter = new_counter();
  } else {
    self.op_counter = capi::Ref::borrow(Py_None);
    self.sampled_counter = capi::Ref::borrow(Py_None);
  }
  self.use_atomic = use_atomic;
  self.stats = fresh_stats();
}

bool insert(TreeObject& self, capi::PyInt size, PyObject* block) {
  const std::uint64_t key = *sanitized_key(self, size.value.get(), true);
  // Counted before the lock, so inserts that fail later are counted too.
  // The counter is held for the call: outside the lock a clear() on another
  // thread (while the call runs Python code or waits without the interpreter
  // lock) replaces the field and would otherwise free the counter under it.
  const bool sampled =
      self.use_atomic && increment_counter_hits(self.op_counter.copy().get(), self.sample_rate);
  with_write_lock(self, [&] {
    WriteMark mark(self);
    const std::uint64_t timestamp = clock_ns();
    if (!tree_for_change(self).add(key, capi::Ref::borrow(block), timestamp)) {
      capi::raise(PyExc_MemoryError, "Failed to allocate RB node");
    }
    bump_stat(self, kTotalBlocks);
    bump_stat(self, kTotalInsertions);
    bump_stat(self, kOperationCount);
    if (sampled) record_sample(self);
  });
  return true;
}

bool delete_block(TreeObject& self, capi::PyInt size, PyObject* block) {
  const std::optional<std::uint64_t> key = sanitized_key(self, size.value.get(), false);
  if (!key) return false;
  // Released after the lock, once the tree and its counts are consistent
  // again: dropping it may run the block's finaliser, which may use the tree.
  capi::Ref removed;
  with_write_lock(self, [&] {
    WriteMark mark(self);
    const TreeVersion version = version_of(self);
    BlockTree::Node* head = self.tree.find(*key);
    if (head == nullptr) return;
    bool head_matches = stored_equals(head->payload, block);
    check_unchanged(self, version);
    if (head_matches) {
      removed = tree_for_change(self).remove_head(head);
    } else {
      for (BlockTree::Node* before = head; before->next != nullptr; before = before->next) {
        bool matches = stored_equals(before->next->payload, block);
        check_unchanged(self, version);
        if (matches) {
          removed = tree_for_change(self).remove_after(before);
          break;
        }
      }
    }
    if (!removed) return;
    bump_stat(self, kTotalBlocks, -1);
    bump_stat(self, kTotalDeletions);
  });
  return static_cast<bool>(removed);
}

// `alignment` is accepted (an int) and ignored: callers rely on passing it, and the blocks
// carry no address to align.
capi::Ref find_best_fit(TreeObject& self, capi::PyInt size, capi::PyInt /*alignment*/) {
  const std::optional<std::uint64_t> key = sanitized_key(self, size.value.get(), false);
  if (!key) return capi::Ref::borrow(Py_None);
  return with_write_lock(self, [&] {
    ++self.read_lock_acquisitions;
    const BlockTree::Node* node = self.tree.find_best_fit(*key);
    bump_stat(self, kTotalSearches);
    return node == nullptr ? capi::Ref::borrow(Py_None) : node->payload.copy();
  });
}

capi::Ref find_all_exact(TreeObject& self, capi::PyInt size) {
  const std::optional<std::uint64_t> key = sanitized_key(self, size.value.get(), false);
  capi::Ref result = capi::checked(PyList_New(0));
  if (!key) return result;
  with_write_lock(self, [&] {
    ++self.read_lock_acquisitions;
    for (const BlockTree::Node* entry = self.tree.find(*key); entry != nullptr;
         entry = entry->next) {
      capi::checked_status(PyList_Append(result.get(), entry->payload.get()));
    }
    bump_stat(self, kTotalSearches);
  });
  return result;
}

capi::Ref remove_ge(TreeObject& self, capi::PyInt size) {
  const std::optional<std::uint64_t> key = sanitized_key(self, size.value.get(), false);
  if (!key) return pair(Py_None, Py_None);
  // Released after the lock, should building the result fail.
  capi::Ref removed;
  return with_write_lock(self, [&] {
    WriteMark mark(self);
    const TreeVersion version = version_of(self);
    // Other threads may run meanwhile; none can enter this tree's lock, and
    // a change made by one that released the lock anyway waits for the
    // search to end (see tree_for_change).
    self.searches.fetch_add(1, std::memory_order_acq_rel);
    BlockTree::Node* node = capi::without_gil([&]() noexcept {
      BlockTree::Node* found = self.tree.find_best_fit(*key);
      self.searches.fetch_sub(1, std::memory_order_release);
      return found;
    });
    // The tree changed while the interpreter lock was released: the node
    // found may be gone, so the search is made again, now with it held.
    if (version_of(self) != version) node = self.tree.find_best_fit(*key);
    if (node == nullptr) return pair(Py_None, Py_None);
    capi::Ref actual_size = capi::to_python(node->size);
    removed = tree_for_change(self).remove_head(node);
    bump_stat(self, kTotalBlocks, -1);
    bump_stat(self, kTotalDeletions);
    return pair(actual_size.get(), removed.get());
  });
}

void clear_tree(TreeObject& self) {
  // What the tree held is released after the lock, the tree already empty
  // and consistent: a block's (or an old counter's) finaliser may use it.
  BlockTree blocks;
  capi::Ref old_stats, old_op_counter, old_sampled_counter;
  with_write_lock(self, [&] {
    WriteMark mark(self);
    blocks.swap(tree_for_change(self));
    old_stats = std::exchange(self.stats, fresh_stats());
    if (self.use_atomic) {
      capi::Ref op_counter = new_counter();
      capi::Ref sampled_counter = new_counter();
      old_op_counter = std::exchange(self.op_counter, std::move(op_counter));
      old_sampled_counter = std::exchange(self.sampled_counter, std::move(sampled_counter));
    }
  });
}

std::uint64_t block_count(TreeObject& self) {
  return self.tree.record_count();
}

Py_ssize_t tree_length(PyObject* self) {
  return capi::guard<Py_ssize_t>(-1, [&] {
    capi::Ref size = size_result(self);
    Py_ssize_t length = PyNumber_AsSsize_t(size.get(), PyExc_OverflowError);
    if (length == -1 && PyErr_Occurred()) throw capi::PyErrorSet{};
    if (length < 0) capi::raise(PyExc_ValueError, "__len__() should return >= 0");
    return length;
  });
}

int tree_truth(PyObject* self) {
  return capi::guard<int>(-1, [&] {
    capi::Ref size = size_result(self);
    capi::Ref zero = capi::to_python(std::int64_t{0});
    return capi::checked_status(PyObject_RichCompareBool(size.get(), zero.get(), Py_GT));
  });
}

PyObject* tree_repr(PyObject* self) {
  return PyUnicode_FromFormat(
      "FastRedBlackTree(blocks=%llu, native=True)",
      static_cast<unsigned long long>(capi::as<TreeObject>(self).tree.record_count()));
}

}  // namespace morvane::brantor
