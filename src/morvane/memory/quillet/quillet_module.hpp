// What the quillet classes share about their module.
#pragma once

#include "capi/module.hpp"
#include "capi/python.hpp"

namespace morvane::quillet {

// What the module keeps for later.
struct QuilletState {
  capi::TypeRef counter_type;     // AtomicCounter
  capi::TypeRef statistics_type;  // LockFreeStatistics
  capi::Ref snapshot_keys;        // the snapshot's keys, in order
  capi::Ref snapshot_shape;       // the snapshot's key table
  auto refs() { return std::tie(counter_type, statistics_type, snapshot_keys, snapshot_shape); }
};

extern capi::Module<QuilletState> quillet_module;

// A new threading.Lock(), through the module's `threading` global as it is now.
capi::Ref new_lock();

}  // namespace morvane::quillet
