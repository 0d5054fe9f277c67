/*
 * Read-outs and upkeep for the tree object, each run inside write_lock except the plain getters
 * and the setter. get_stats copies the statistics dict and adds the tree's live figures: record
 * count, height, sampled operations and a fixed is_valid of True. get_size_distribution maps each
 * stored size to its block count, and reset_circuit_breaker zeroes two counters in the live dict.
 * Sampling reaches the sampled counter only when use_atomic is set; otherwise get_stats reads
 * sampled_operations from the stats dict itself.
 */
#include "tree_statistics.hpp"

namespace morvane::brantor {

namespace {

const capi::Name node_count_name("node_count"), height_name("height"),
    sampled_operations_name("sampled_operations"), is_valid_name("is_valid"),
    circuit_breaker_trips_name("circuit_breaker_trips"), operation_count_name("operation_count"),
    copy_name("copy"), get_name("get");

void set_item(PyObject* dict, const capi::Name& key, PyObject* value) {
  capi::checked_status(PyObject_SetItem(dict, key.get(), value));
}

// An exact dict is copied directly; any other stats object goes through its own copy() method, so
// the additions in get_stats land in the returned object.
capi::Ref copy_of(PyObject* stats) {
  if (PyDict_CheckExact(stats)) return capi::checked(PyDict_Copy(stats));
  return capi::call_method(stats, copy_name);
}

}  // namespace

void record_sample(TreeObject& self) {
  if (self.use_atomic) increment_counter(self.sampled_counter.copy().get());
}

capi::Ref get_stats(TreeObject& self) {
  return with_write_lock(self, [&] {
    ++self.read_lock_acquisitions;
    capi::Ref stats = copy_of(self.stats.get());
    set_item(stats.get(), node_count_name, capi::to_python(self.tree.record_count()).get());
    set_item(stats.get(), height_name, capi::to_python(self.tree.height()).get());
    capi::Ref sampled;
    if (self.use_atomic) {
      // The counter is held by a new reference while it is read, as insert holds its counter.
      sampled = read_counter(self.sampled_counter.copy().get());
    } else {
      capi::Ref zero = capi::to_python(std::int64_t{0});
      // fresh_stats puts no sampled_operations key in the dict, so this yields 0 unless something
      // else set that key.
      sampled = capi::call_method(self.stats.get(), get_name,
                                  {sampled_operations_name.get(), zero.get()});
    }
    set_item(stats.get(), sampled_operations_name, sampled.get());
    set_item(stats.get(), is_valid_name, Py_True);
    return stats;
  });
}

// Timing statistics are not kept (operations are sampled instead); callers rely on an empty
// dict rather than an error.
capi::Ref get_statistics(TreeObject&) {
  return capi::checked(PyDict_New());
}

capi::Ref get_size_distribution(TreeObject& self) {
  return with_write_lock(self, [&] {
    capi::Ref distribution = capi::checked(PyDict_New());
    // On a failed number creation or dict insertion the callback returns false with a Python error
    // set; an incomplete walk turns that error into PyErrorSet.
    bool complete = self.tree.for_each_group_preorder([&](std::uint64_t size, std::uint64_t count) {
      capi::Ref key = capi::Ref::steal(PyLong_FromUnsignedLongLong(size));
      capi::Ref value = capi::Ref::steal(PyLong_FromUnsignedLongLong(count));
      return key && value && PyDict_SetItem(distribution.get(), key.get(), value.get()) == 0;
    });
    if (!complete) throw capi::PyErrorSet{};
    return distribution;
  });
}

void reset_circuit_breaker(TreeObject& self) {
  with_write_lock(self, [&] {
    capi::Ref zero = capi::to_python(std::int64_t{0});
    // Writes into the live stats object, not a copy, through item assignment, so any object that
    // supports it works.
    set_item(self.stats.get(), circuit_breaker_trips_name, zero.get());
    set_item(self.stats.get(), operation_count_name, zero.get());
  });
}

capi::Ref get_write_lock(TreeObject& self) {
  return capi::Ref::steal(capi::new_reference_or_none(self.write_lock));
}

std::uint64_t read_lock_acquisitions(TreeObject& self) {
  return self.read_lock_acquisitions;
}

void set_read_lock_acquisitions(TreeObject& self, PyObject* value) {
  // Deleting the attribute passes null and is refused with NotImplementedError.
  if (value == nullptr) capi::raise(PyExc_NotImplementedError, "__del__");
  self.read_lock_acquisitions = capi::to_uint64(value);
}

}  // namespace morvane::brantor
