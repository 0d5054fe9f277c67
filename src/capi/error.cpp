#include "capi/error.hpp"

#include <cstdarg>
#include <vector>

namespace capi {

namespace {
// Per thread: each thread releases what its own unwinding deferred.
thread_local std::vector<PyObject*> deferred_releases;
}  // namespace

void detail::defer_release(PyObject* obj) noexcept {
  try {
    deferred_releases.push_back(obj);
  } catch (const std::bad_alloc&) {
    // Out of memory while unwinding: the object is kept for good rather
    // than run its finaliser here.
  }
}

void release_deferred() {
  if (deferred_releases.empty()) return;
  ErrorStash pending;
  // A finaliser may defer more (or call back in): take one at a time.
  while (!deferred_releases.empty()) {
    PyObject* obj = deferred_releases.back();
    deferred_releases.pop_back();
    Py_DECREF(obj);
  }
}

void raise_format(PyObject* type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PyErr_FormatV(type, format, args);
  va_end(args);
  throw PyErrorSet{};
}

void raise_expected_type(const char* expected, PyObject* got) {
  raise_format(PyExc_TypeError, "Expected %.200s, got %.200s", expected, Py_TYPE(got)->tp_name);
}

Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return Ref();
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal(value);
#endif
}

void restore_exception(Ref&& exception) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  if (!exception) {
    PyErr_Clear();
    return;
  }
  PyObject* value = exception.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

}  // namespace capi
