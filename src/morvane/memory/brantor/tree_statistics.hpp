// FastRedBlackTree's read-outs, sampling and lock exposure.
#pragma once

#include "tree_object.hpp"

namespace morvane::brantor {

// Counts a sampled insert; called with write_lock held.
void record_sample(TreeObject& self);

capi::Ref get_stats(TreeObject& self);
capi::Ref get_statistics(TreeObject& self);
capi::Ref get_size_distribution(TreeObject& self);
void reset_circuit_breaker(TreeObject& self);
capi::Ref get_write_lock(TreeObject& self);

std::uint64_t read_lock_acquisitions(TreeObject& self);
// Assignment converts to an unsigned 64-bit value; deletion (null) is refused.
void set_read_lock_acquisitions(TreeObject& self, PyObject* value);

}  // namespace morvane::brantor
