#include "capi/error.hpp"

#include <cstdarg>
#include <memory>
#include <utility>
#include <vector>

namespace capi {

namespace {
// Per thread: each thread releases what its own unwinding deferred. Made on first use and
// freed once drained, so that the thread-local itself needs no destructor: a thread ended
// at interpreter exit runs none of this module's code after its unwinding.
using DeferredReleases = std::vector<PyObject*>;
thread_local DeferredReleases* deferred_releases = nullptr;
}  // namespace

void detail::defer_release(PyObject* obj) noexcept {
  try {
    if (deferred_releases == nullptr) deferred_releases = new DeferredReleases();
    deferred_releases->push_back(obj);
  } catch (const std::bad_alloc&) {
    // Out of memory while unwinding: the object is kept for good rather
    // than run its finaliser here.
  }
}

void release_deferred() {
  if (deferred_releases == nullptr) return;
  ErrorStash pending;
  // A finaliser may call back in and defer more, which the guard of that call releases:
  // each list is taken over whole before its objects go.
  while (deferred_releases != nullptr) {
    const std::unique_ptr<DeferredReleases> releases(std::exchange(deferred_releases, nullptr));
    for (PyObject* obj : *releases) Py_DECREF(obj);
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
