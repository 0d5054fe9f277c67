// AtomicCounter: a lock-free signed 64-bit counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "capi/error.hpp"
#include "quillet_module.hpp"

namespace morvane::quillet {

// Arithmetic wraps modulo 2^64, results included.
inline std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The counter and its atomic steps, each one sequentially consistent
// hardware instruction.
struct CounterObject {
  PyObject_HEAD std::atomic<std::int64_t> value;

  std::int64_t load() const { return value.load(); }
  void store(std::int64_t new_value) { value.store(new_value); }
  std::int64_t fetch_add(std::int64_t delta) { return value.fetch_add(delta); }
  std::int64_t increment(std::int64_t delta) { return wrap_add(value.fetch_add(delta), delta); }
  std::int64_t decrement(std::int64_t delta) { return wrap_sub(value.fetch_sub(delta), delta); }
  bool compare_and_swap(std::int64_t expected, std::int64_t new_value) {
    return value.compare_exchange_strong(expected, new_value);
  }
};

// The AtomicCounter type of the loaded module, owned by its state.
inline PyTypeObject* atomic_counter_type() {
  return quillet_module.state().counter_type.get();
}
// True when obj's type is exactly AtomicCounter, so its steps can be taken natively.
inline bool is_exact_counter(PyObject* obj) {
  return Py_TYPE(obj) == atomic_counter_type();
}
inline CounterObject& counter_of(PyObject* obj) {
  return *reinterpret_cast<CounterObject*>(obj);
}

}  // namespace morvane::quillet
