// The FastRedBlackTree object and the steps its operations share.
//
// How writes stay safe. Every operation, readers included, runs inside
// `with self.write_lock:` (with_write_lock). That lock is a Python object and may be
// substituted or released by code that does not own it, so the tree does not trust it
// alone:
//
// - A write section opens a WriteMark: `seq` is incremented when the section starts
//   and again when it ends, however it ends, so it is odd exactly while a write runs.
// - Every structural change goes through tree_for_change(), which counts it in
//   `changes`. A walk that runs Python code (delete's __eq__) or gives up the
//   interpreter lock (remove_ge's search) takes the TreeVersion (`seq`, `changes`)
//   before, compares it after, and treats any difference as "the nodes it holds may be
//   gone": delete stops with RuntimeError, remove_ge searches again with the
//   interpreter lock held.
// - remove_ge's search walks the tree without the interpreter lock, counted in
//   `searches`. A change made meanwhile (possible only when some thread released a lock
//   it does not own) waits in tree_for_change() until the search ends; the search
//   needs nothing that thread holds, so the wait ends. remove_ge then sees the change
//   by its version and searches again, since the node it found may be gone.
// - What a section removes (blocks, old counters) is released after the section, once
//   the tree is consistent again: a finaliser may use the tree.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <optional>
#include <thread>

#include "capi/convert.hpp"
#include "capi/error.hpp"
#include "capi/python.hpp"
#include "module_objects.hpp"
#include "rb_tree.hpp"

namespace morvane::brantor {

// Tree records come from the interpreter's allocator, one record per call.
struct PyMemAllocator {
  static void* allocate(std::size_t bytes) noexcept { return PyMem_Malloc(bytes); }
  static void deallocate(void* memory) noexcept {
    // A thread ended at interpreter exit leaves the interpreter's allocator alone.
    if (capi::interpreter_held()) PyMem_Free(memory);
  }
};

// Each record owns one strong reference to its block.
using BlockTree = RBTree<capi::Ref, PyMemAllocator>;

struct TreeObject {
  PyObject_HEAD BlockTree tree;  // its record count is the block count
  capi::Ref write_lock;
  std::uint64_t seq = 0;  // odd exactly while a write is in progress
  std::uint64_t read_lock_acquisitions = 0;
  std::uint32_t sample_rate = 0;
  capi::Ref op_counter;
  capi::Ref sampled_counter;
  bool use_atomic = false;
  capi::Ref stats;
  // remove_ge searches running without the interpreter lock.
  std::atomic<int> searches{0};
  std::uint64_t changes = 0;  // structural changes so far

  // Neither destruction nor the collector's clear waits for a remove_ge
  // search walking the tree without the interpreter lock: none can be
  // running, because the call running it holds a strong reference to the
  // tree from outside any cycle (its caller's argument), so the tree is
  // neither freed nor found unreachable until that call returns.
  void assert_no_search_running() const {
    assert(searches.load(std::memory_order_acquire) == 0 && "a search still walks the tree");
  }

  // Destruction tears the tree down first, without taking the lock; the
  // Python fields go afterwards with the members.
  ~TreeObject() {
    assert_no_search_running();
    tree.teardown([](capi::Ref) {});
  }
  // The stored blocks take part in cyclic collection: a cycle through a
  // block (a block that knows its pool) is collected.
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(write_lock.get());
    Py_VISIT(op_counter.get());
    Py_VISIT(sampled_counter.get());
    Py_VISIT(stats.get());
    return tree.visit_payloads([&](const capi::Ref& block) {
      Py_VISIT(block.get());
      return 0;
    });
  }
  void clear() {
    assert_no_search_running();
    // The tree is empty before the first block goes; a finaliser that uses
    // it finds it consistent.
    BlockTree blocks = std::move(tree);
    write_lock = capi::Ref::borrow(Py_None);
    op_counter = capi::Ref::borrow(Py_None);
    sampled_counter = capi::Ref::borrow(Py_None);
    stats = capi::Ref::borrow(Py_None);
  }
};

// The tree, for a structural change. A remove_ge search walks the tree
// without the interpreter lock; it holds write_lock meanwhile, so a change
// can only meet one when some thread released the lock it does not own.
// Such a change waits for the search to end (the search needs nothing this
// thread holds), and remove_ge then notices the change by its version.
inline BlockTree& tree_for_change(TreeObject& self) {
  while (self.searches.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  ++self.changes;
  return self.tree;
}

// What a walk compares after running Python code or giving up the
// interpreter lock: `seq` moves when another write section starts or ends,
// `changes` with every structural change, one made by a section that was
// already open included.
struct TreeVersion {
  std::uint64_t seq;
  std::uint64_t changes;
  bool operator==(const TreeVersion&) const = default;
};

inline TreeVersion version_of(const TreeObject& self) {
  return {self.seq, self.changes};
}

// Keys of the statistics dict, in the order a fresh dict holds them.
enum StatKey { kTotalBlocks, kTotalInsertions, kTotalDeletions, kTotalSearches, kOperationCount };

// A fresh statistics dict: the seven counters, all 0.
capi::Ref fresh_stats();
// stats[key] = stats[key] + delta, as Python does it.
void bump_stat(TreeObject& self, StatKey key, long delta = 1);

// FastRedBlackTree._sanitize_size: the size itself, or ValueError when negative.
capi::PyInt sanitize_size(capi::PyInt size);

// The size argument of an operation, validated through self._sanitize_size
// and taken as the native key. When `negative_raises` is false a ValueError
// from the validation becomes nullopt (the operation's empty result).
std::optional<std::uint64_t> sanitized_key(TreeObject& self, PyObject* size, bool negative_raises);

// seq += 1 now and again when the mutating section ends, however it ends.
class WriteMark {
 public:
  explicit WriteMark(TreeObject& self) : self_(self) { ++self_.seq; }
  ~WriteMark() { ++self_.seq; }
  WriteMark(const WriteMark&) = delete;
  WriteMark& operator=(const WriteMark&) = delete;

 private:
  TreeObject& self_;
};

// Runs body inside `with self.write_lock:`.
template <class Body>
auto with_write_lock(TreeObject& self, Body&& body) {
  // Held for the section: a collector's clear may replace the field meanwhile.
  capi::Ref lock = self.write_lock.copy();
  return capi::within(lock.get(), body);
}

}  // namespace morvane::brantor
