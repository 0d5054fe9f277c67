// Calls on objects that stand in the place of an AtomicCounter: the native
// step when the object is exactly an AtomicCounter, otherwise its Python
// method, with the same results either way.
#pragma once

#include <cstdint>

#include "atomic_counter.hpp"
#include "capi/convert.hpp"
#include "capi/error.hpp"

namespace morvane::quillet {

// A counter's value: native when it came from an exact AtomicCounter (or
// from an int that fits 64 bits), else whatever object load() returned.
class Reading {
 public:
  static Reading native(std::int64_t value) { return Reading(value); }
  static Reading object(capi::Ref value);
  Reading() = default;
  bool is_native() const { return is_native_; }
  std::int64_t value() const { return value_; }
  // The value as a Python object (made on first use).
  PyObject* get() {
    if (!object_) object_ = capi::to_python(value_);
    return object_.get();
  }

 private:
  explicit Reading(std::int64_t value) : value_(value), is_native_(true) {}
  capi::Ref object_;
  std::int64_t value_ = 0;
  bool is_native_ = false;
};

// counter.load(), through its Python method.
Reading read_counter_by_method(PyObject* counter);
inline Reading read_counter(PyObject* counter) {
  if (is_exact_counter(counter)) return Reading::native(counter_of(counter).load());
  return read_counter_by_method(counter);
}
// counter.increment() / counter.increment(delta) (delta a Python int or null).
void increment_counter(PyObject* counter, PyObject* delta = nullptr);
void decrement_counter(PyObject* counter, PyObject* delta = nullptr);
void zero_counter(PyObject* counter);
// Raises the counter held in `slot` to `candidate` unless it already holds at
// least that much, with a compare-and-swap loop. The slot is read afresh at
// every step, as Python code naming the attribute would: a counter's own
// methods may replace it.
void raise_counter_to(const capi::Ref& slot, Reading& candidate);

}  // namespace morvane::quillet
