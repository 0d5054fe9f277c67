#include "module_objects.hpp"

#include <chrono>

#include "capi/convert.hpp"
#include "capi/object.hpp"
#include "capi/python.hpp"
#include "morvane/memory/quillet/atomic_counter_api.hpp"

namespace morvane::brantor {

namespace {

// Strong references kept for the life of the process: the module is loaded
// once, into one interpreter, and never re-initialised.
struct ModuleObjects {
  PyObject* tree_type = nullptr;
  PyObject* lock_type = nullptr;
  PyObject* lock_acquire = nullptr;  // unbound method descriptors of the lock type
  PyObject* lock_release = nullptr;
  PyObject* time_module = nullptr;
  PyObject* perf_counter_ns = nullptr;
  PyObject* counter_type = nullptr;
  const quillet::AtomicCounterApi* counter_api = nullptr;
};
ModuleObjects objects;

const capi::Name time_name("time"), perf_counter_ns_name("perf_counter_ns"),
    increment_name("increment"), load_name("load"), native_api_name("__native_api__");

bool is_exact_counter(PyObject* counter) {
  return objects.counter_api != nullptr &&
         reinterpret_cast<PyObject*>(Py_TYPE(counter)) == objects.counter_type;
}

// The native API that AtomicCounter publishes in its namespace, if any.
const quillet::AtomicCounterApi* counter_api_of(PyObject* counter_class) {
  if (!PyType_Check(counter_class)) return nullptr;
  PyObject* capsule = PyDict_GetItemWithError(
      reinterpret_cast<PyTypeObject*>(counter_class)->tp_dict, native_api_name.get());
  if (capsule == nullptr) {
    if (PyErr_Occurred()) throw capi::PyErrorSet{};
    return nullptr;
  }
  if (!PyCapsule_IsValid(capsule, quillet::kAtomicCounterApiCapsule)) return nullptr;
  return static_cast<const quillet::AtomicCounterApi*>(
      PyCapsule_GetPointer(capsule, quillet::kAtomicCounterApiCapsule));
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
  ModuleObjects captured;
  captured.tree_type = capi::Ref::borrow(tree_type).release();
  capi::Ref thread = capi::import("_thread");
  capi::Ref lock_type = capi::get_attr(thread.get(), "LockType");
  captured.lock_acquire = capi::get_attr(lock_type.get(), "acquire").release();
  captured.lock_release = capi::get_attr(lock_type.get(), "release").release();
  captured.lock_type = lock_type.release();
  capi::Ref time = capi::module_global(module, time_name);
  captured.perf_counter_ns = capi::get_attr(time.get(), perf_counter_ns_name).release();
  captured.time_module = time.release();
  captured.counter_api = counter_api_of(atomic_counter);
  if (captured.counter_api != nullptr) {
    captured.counter_type = capi::Ref::borrow(atomic_counter).release();
  }
  objects = captured;
}

bool is_exact_tree(PyObject* obj) {
  return reinterpret_cast<PyObject*>(Py_TYPE(obj)) == objects.tree_type;
}

bool is_plain_lock(PyObject* lock) {
  return reinterpret_cast<PyObject*>(Py_TYPE(lock)) == objects.lock_type;
}

void acquire_plain_lock(PyObject* lock) {
  capi::checked(PyObject_Vectorcall(objects.lock_acquire, &lock, 1, nullptr));
}

void release_plain_lock(PyObject* lock) {
  capi::checked(PyObject_Vectorcall(objects.lock_release, &lock, 1, nullptr));
}

void release_plain_lock_after_error(PyObject* lock) {
  capi::ErrorStash pending;
  capi::Ref released =
      capi::Ref::steal(PyObject_Vectorcall(objects.lock_release, &lock, 1, nullptr));
  if (!released) PyErr_WriteUnraisable(lock);
}

std::uint64_t clock_ns() {
  capi::Ref time = capi::module_global(brantor_module.module(), time_name);
  if (time.get() == objects.time_module) {
    PyObject* clock =
        PyDict_GetItemWithError(PyModule_GetDict(time.get()), perf_counter_ns_name.get());
    if (clock == objects.perf_counter_ns) return native_perf_counter_ns();
    if (clock == nullptr && PyErr_Occurred()) throw capi::PyErrorSet{};
  }
  capi::Ref now = capi::call_method(time.get(), perf_counter_ns_name);
  return capi::to_uint64(now.get());
}

bool counter_increment_hits(PyObject* counter, std::uint32_t rate) {
  if (is_exact_counter(counter)) {
    std::int64_t value = objects.counter_api->c_increment(counter, 1);
    return rate != 0 && value % static_cast<std::int64_t>(rate) == 0;
  }
  capi::Ref value = capi::call_method(counter, increment_name);
  if (rate == 0) return false;
  capi::Ref divisor = capi::to_python(rate);
  capi::Ref remainder = capi::checked(PyNumber_Remainder(value.get(), divisor.get()));
  capi::Ref zero = capi::to_python(std::int64_t{0});
  return capi::checked_status(PyObject_RichCompareBool(remainder.get(), zero.get(), Py_EQ)) != 0;
}

void counter_increment(PyObject* counter) {
  if (is_exact_counter(counter)) {
    objects.counter_api->c_increment(counter, 1);
  } else {
    capi::call_method(counter, increment_name);
  }
}

capi::Ref counter_load(PyObject* counter) {
  if (is_exact_counter(counter)) return capi::to_python(objects.counter_api->c_load(counter));
  return capi::call_method(counter, load_name);
}

}  // namespace morvane::brantor
