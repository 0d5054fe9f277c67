#include "counter_calls.hpp"

#include "atomic_counter.hpp"
#include "capi/convert.hpp"
#include "capi/python.hpp"

namespace morvane::quillet {

namespace {

const capi::Name load_name("load"), increment_name("increment"), decrement_name("decrement"),
    store_name("store"), compare_and_swap_name("compare_and_swap");

// counter.<method>(delta) or counter.<method>(): the native step for an exact
// counter (a template argument, so that the atomic instruction is inlined).
// Both paths give the same figures: tests/quillet/test_statistics.py,
// test_python_counters_give_identical_results, runs one script through each.
template <std::int64_t (CounterObject::*NativeStep)(std::int64_t)>
void step_counter(PyObject* counter, PyObject* delta, const capi::Name& method) {
  if (is_exact_counter(counter)) {
    (counter_of(counter).*NativeStep)(delta ? capi::to_int64(delta) : 1);
  } else if (delta) {
    capi::call_method(counter, method, {delta});
  } else {
    capi::call_method(counter, method);
  }
}

}  // namespace

Reading Reading::object(capi::Ref value) {
  if (PyLong_CheckExact(value.get())) {
    int overflow = 0;
    long long native = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (overflow == 0 && !(native == -1 && PyErr_Occurred())) {
      Reading reading(native);
      reading.object_ = std::move(value);
      return reading;
    }
    PyErr_Clear();
  }
  Reading reading;
  reading.object_ = std::move(value);
  return reading;
}

Reading read_counter_by_method(PyObject* counter) {
  return Reading::object(capi::call_method(counter, load_name));
}

void increment_counter(PyObject* counter, PyObject* delta) {
  step_counter<&CounterObject::increment>(counter, delta, increment_name);
}

void decrement_counter(PyObject* counter, PyObject* delta) {
  step_counter<&CounterObject::decrement>(counter, delta, decrement_name);
}

void zero_counter(PyObject* counter) {
  if (is_exact_counter(counter)) {
    counter_of(counter).store(0);
  } else {
    capi::Ref zero = capi::to_python(std::int64_t{0});
    capi::call_method(counter, store_name, {zero.get()});
  }
}

void raise_counter_to(const capi::Ref& slot, Reading& candidate) {
  if (candidate.is_native() && is_exact_counter(slot.get())) {
    // No Python code runs in this loop, so the slot cannot change under it.
    CounterObject& peak = counter_of(slot.get());
    for (;;) {
      const std::int64_t old = peak.load();
      if (candidate.value() <= old) return;
      if (peak.compare_and_swap(old, candidate.value())) return;
    }
  }
  for (;;) {
    // Held for the step: the Python code it runs may drop the slot's reference.
    capi::Ref counter = slot.copy();
    Reading old = read_counter(counter.get());
    if (candidate.is_native() && old.is_native()) {
      if (candidate.value() <= old.value()) return;
    } else if (capi::checked_status(PyObject_RichCompareBool(candidate.get(), old.get(), Py_LE))) {
      return;
    }
    counter = slot.copy();
    if (is_exact_counter(counter.get())) {
      // Same step as the method, which converts both values to 64 bits.
      if (counter_of(counter.get())
              .compare_and_swap(capi::to_int64(old.get()), capi::to_int64(candidate.get()))) {
        return;
      }
      continue;
    }
    capi::Ref swapped =
        capi::call_method(counter.get(), compare_and_swap_name, {old.get(), candidate.get()});
    if (capi::truth(swapped.get())) return;
  }
}

}  // namespace morvane::quillet
