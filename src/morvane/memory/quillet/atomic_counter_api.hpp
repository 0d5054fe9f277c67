// The native method table of morvane.memory.quillet.AtomicCounter.
//
// The type publishes it in its namespace under "__native_api__" as a capsule
// named by kAtomicCounterApiCapsule. Other native code reaches a counter's
// atomic steps through it without a Python call and with or without the
// interpreter lock. Only pass objects whose type is exactly `counter_type`,
// the real AtomicCounter (a subclass may override the Python-visible methods;
// any other class may carry a copy of the capsule): a class is the real one
// only when it is this very type object.
#pragma once

#include <Python.h>

#include <cstdint>

namespace morvane::quillet {

inline constexpr const char* kAtomicCounterApiCapsule =
    "morvane.memory.quillet.AtomicCounter.__native_api__";

struct AtomicCounterApi {
  std::int64_t (*c_load)(PyObject* counter);
  void (*c_store)(PyObject* counter, std::int64_t value);
  // The increments take the delta explicitly (1 is the usual step).
  std::int64_t (*c_increment)(PyObject* counter, std::int64_t delta);
  std::int64_t (*c_decrement)(PyObject* counter, std::int64_t delta);
  bool (*c_compare_and_swap)(PyObject* counter, std::int64_t expected, std::int64_t new_value);
  std::int64_t (*c_fetch_and_add)(PyObject* counter, std::int64_t delta);
  // The real AtomicCounter type (owned by quillet's module state).
  PyTypeObject* counter_type;
};

}  // namespace morvane::quillet
