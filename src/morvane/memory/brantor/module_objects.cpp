#include "module_objects.hpp"

#include <chrono>

#include "capi/convert.hpp"
#include "capi/object.hpp"
#include "capi/python.hpp"
#include "morvane/memory/quillet/atomic_counter_api.hpp"

namespace morvane::brantor {

namespace {

// What the module caches, in its state record.
enum BrantorSlot : std::size_t {
  tree_type_slot = capi::first_module_slot,
  time_module_slot,
  perf_counter_ns_slot,
  counter_type_slot,  // the real AtomicCounter, with its native table; empty without it
};

PyObject* cached(BrantorSlot slot) {
  return brantor_module.state().get(slot);
}

const capi::Name time_name("time"), perf_counter_ns_name("perf_counter_ns"),
    increment_name("increment"), load_name("load"), native_api_name("__native_api__");

// The native table of an exact AtomicCounter, or null for any other object.
// The other path, through the counter's methods, is held to the same counts by
// tests/brantor/test_statistics.py, test_substituted_counter_class_is_used_through_its_methods.
const quillet::AtomicCounterApi* native_counter(PyObject* counter) {
  PyObject* type = cached(counter_type_slot);
  if (type == nullptr || reinterpret_cast<PyObject*>(Py_TYPE(counter)) != type) return nullptr;
  return static_cast<const quillet::AtomicCounterApi*>(
      brantor_module.state().native(counter_type_slot));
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

void capture_module_objects(PyObject* module, PyObject* tree_type, PyObject* atomic_counter) {
  capi::ModuleState& state = brantor_module.state();
  state.keep(tree_type_slot, capi::Ref::borrow(tree_type));
  capi::Ref time = capi::module_global(module, time_name);
  state.keep(perf_counter_ns_slot, capi::get_attr(time.get(), perf_counter_ns_name));
  state.keep(time_module_slot, std::move(time));
  if (const quillet::AtomicCounterApi* api = counter_api_of(atomic_counter)) {
    state.keep(counter_type_slot, capi::Ref::borrow(atomic_counter), api);
  }
}

bool is_exact_tree(PyObject* obj) {
  return reinterpret_cast<PyObject*>(Py_TYPE(obj)) == cached(tree_type_slot);
}

std::uint64_t clock_ns() {
  capi::Ref time = capi::module_global(brantor_module.module(), time_name);
  if (time.get() == cached(time_module_slot)) {
    PyObject* clock =
        PyDict_GetItemWithError(PyModule_GetDict(time.get()), perf_counter_ns_name.get());
    if (clock == cached(perf_counter_ns_slot)) return native_perf_counter_ns();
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
