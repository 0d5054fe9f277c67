// AtomicCounter: a lock-free signed 64-bit counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "capi/error.hpp"
#include "quillet_module.hpp"

namespace morvane::quillet {

struct CounterObject {
  PyObject_HEAD std::atomic<std::int64_t> value;
};

// The atomic steps. Arithmetic wraps modulo 2^64, results included.
inline std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t atomic_load(CounterObject& c) {
  return c.value.load();
}
inline void atomic_store(CounterObject& c, std::int64_t value) {
  c.value.store(value);
}
inline std::int64_t atomic_fetch_add(CounterObject& c, std::int64_t delta) {
  return c.value.fetch_add(delta);
}
inline std::int64_t atomic_increment(CounterObject& c, std::int64_t delta) {
  return wrap_add(c.value.fetch_add(delta), delta);
}
inline std::int64_t atomic_decrement(CounterObject& c, std::int64_t delta) {
  return wrap_sub(c.value.fetch_sub(delta), delta);
}
inline bool atomic_compare_and_swap(CounterObject& c, std::int64_t expected,
                                    std::int64_t new_value) {
  return c.value.compare_exchange_strong(expected, new_value);
}

// The AtomicCounter type of the loaded module, owned by its state.
inline PyTypeObject* atomic_counter_type() {
  return reinterpret_cast<PyTypeObject*>(cached(counter_type_slot));
}
// True when obj's type is exactly AtomicCounter, so its steps can be taken natively.
inline bool is_exact_counter(PyObject* obj) {
  return Py_TYPE(obj) == atomic_counter_type();
}
inline CounterObject& counter_of(PyObject* obj) {
  return *reinterpret_cast<CounterObject*>(obj);
}

}  // namespace morvane::quillet
