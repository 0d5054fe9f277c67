// What the quillet classes share about their module.
#pragma once

#include "capi/module.hpp"
#include "capi/python.hpp"

namespace morvane::quillet {

extern capi::ModuleDefinition quillet_module;

// What the module caches, in its state record.
enum QuilletSlot : std::size_t {
  counter_type_slot = capi::first_module_slot,  // AtomicCounter, with its native table
  statistics_type_slot,                         // LockFreeStatistics
  snapshot_keys_slot,                           // the snapshot's keys, in order
  snapshot_shape_slot,                          // the snapshot's key table
};

inline PyObject* cached(QuilletSlot slot) {
  return quillet_module.state().get(slot);
}

// A new threading.Lock(), through the module's `threading` global as it is now.
capi::Ref new_lock();

}  // namespace morvane::quillet
