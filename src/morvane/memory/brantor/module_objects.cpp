#include "module_objects.hpp"

#include <chrono>

#include "capi/convert.hpp"
#include "capi/object.hpp"
#include "capi/python.hpp"

namespace morvane::brantor {

namespace {

const capi::Name time_name("time"), perf_counter_ns_name("perf_counter_ns"),
    increment_name("increment"), load_name("load"), native_api_name("__native_api__");

// The native table of an exact AtomicCounter, or null for any other object.
// The other path, through the counter's methods, is held to the same counts by
// tests/brantor/test_statistics.py, test_substituted_counter_class_is_used_through_its_methods.
const quillet::AtomicCounterApi* native_counter(PyObject* counter) {
  const BrantorState& kept = brantor_module.state();
  return Py_TYPE(counter) == kept.counter_type.get() ? kept.counter_api : nullptr;
}

// The native API that AtomicCounter publishes in its namespace, if the class
// is the real AtomicCounter: the table names the type it belongs to, so a
// class carrying a copy of the capsule is not trusted.
const quillet::AtomicCounterApi* counter_api_of(PyObject* counter_class) {
  if (!PyType_Check(counter_class)) return nullptr;
  PyObject* capsule = PyDict_GetItemWithError(
      reinterpret_cast<PyTypeObject*>(counter_class)->tp_dict, native_api_name.get());
  if (capsule == nullptr) {
    if (PyErr_Occurred()) throw capi::PyErrorSet{};
    return nullptr;
  }
  if (!PyCapsule_IsValid(capsule, quillet::kAtomicCounterApiCapsule)) return nullptr;
  const auto* api = static_cast<const quillet::AtomicCounterApi*>(
      PyCapsule_GetPointer(capsule, quillet::kAtomicCounterApiCapsule));
  if (api == nullptr || reinterpret_cast<PyObject*>(api->counter_type) != counter_class) {
    return nullptr;
  }
  return api;
}

// The interpreter's perf_counter_ns() clock read directly. Before 3.13 there
// is no public call for it; on Linux both it and steady_clock read
// CLOCK_MONOTONIC. Timestamps are kept with each record and never compared
// with values from elsewhere.
std::uint64_t native_perf_counter_ns() {
#if PY_VERSION_HEX >= 0x030D0000
  PyTime_t now;
  capi::checked_status(PyTime_PerfCounter(&now));
  return static_cast<std::uint64_t>(now);
#else
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
#endif
}

}  // namespace

void capture_module_objects(PyObject* module, PyObject* atomic_counter) {
  BrantorState& kept = brantor_module.state();
  capi::Ref time = capi::module_global(module, time_name);
  kept.perf_counter_ns = capi::get_attr(time.get(), perf_counter_ns_name);
  kept.time_module = std::move(time);
  if (const quillet::AtomicCounterApi* api = counter_api_of(atomic_counter)) {
    kept.counter_type = capi::TypeRef(capi::Ref::borrow(atomic_counter));
    kept.counter_api = api;
  }
}

bool is_exact_tree(PyObject* obj) {
  return Py_TYPE(obj) == brantor_module.state().tree_type.get();
}

std::uint64_t clock_ns() {
  capi::Ref time = capi::module_global(brantor_module.module(), time_name);
  const BrantorState& kept = brantor_module.state();
  if (time.get() == kept.time_module.get()) {
    PyObject* clock =
        PyDict_GetItemWithError(PyModule_GetDict(time.get()), perf_counter_ns_name.get());
    if (clock == kept.perf_counter_ns.get()) return native_perf_counter_ns();
    if (clock == nullptr && PyErr_Occurred()) throw capi::PyErrorSet{};
  }
  capi::Ref now = capi::call_method(time.get(), perf_counter_ns_name);
  return capi::to_uint64(now.get());
}

bool increment_counter_hits(PyObject* counter, std::uint32_t rate) {
  if (const quillet::AtomicCounterApi* api = native_counter(counter)) {
    std::int64_t value = api->c_increment(counter, 1);
    return rate != 0 && value % static_cast<std::int64_t>(rate) == 0;
  }
  capi::Ref value = capi::call_method(counter, increment_name);
  if (rate == 0) return false;
  capi::Ref divisor = capi::to_python(rate);
  capi::Ref remainder = capi::checked(PyNumber_Remainder(value.get(), divisor.get()));
  capi::Ref zero = capi::to_python(std::int64_t{0});
  return capi::checked_status(PyObject_RichCompareBool(remainder.get(), zero.get(), Py_EQ)) != 0;
}

void increment_counter(PyObject* counter) {
  if (const quillet::AtomicCounterApi* api = native_counter(counter)) {
    api->c_increment(counter, 1);
  } else {
    capi::call_method(counter, increment_name);
  }
}

capi::Ref read_counter(PyObject* counter) {
  if (const quillet::AtomicCounterApi* api = native_counter(counter)) {
    return capi::to_python(api->c_load(counter));
  }
  return capi::call_method(counter, load_name);
}

}  // namespace morvane::brantor
