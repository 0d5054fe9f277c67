// Errors: a Python exception travels through C++ code as capi::PyErrorSet.
#pragma once

#include <new>

#include "capi/ref.hpp"

namespace capi {

// Thrown once a Python exception has been set; carries nothing itself.
struct PyErrorSet {};

[[noreturn]] inline void throw_error_set() {
  throw PyErrorSet{};
}

[[noreturn]] inline void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PyErrorSet{};
}

// PyErr_Format with the same format language, then throws.
[[noreturn]] void raise_format(PyObject* type, const char* format, ...);

// TypeError "Expected X, got Y" for an object of the wrong type.
[[noreturn]] void raise_expected_type(const char* expected, PyObject* got);

// Takes the pending exception out of the error indicator as one normalised
// instance carrying its traceback (empty when none is set), and puts one
// back: the same steps on every interpreter version.
Ref take_exception();
void restore_exception(Ref&& exception);

// Saves the pending exception (if any) and restores it on scope exit, so that
// destruction work cannot clobber it. It is kept exactly as it was set: before
// 3.12 that may be a type and a value not yet made into an instance, and
// making one here would run the exception class's Python code inside a
// deallocation.
class ErrorStash {
 public:
  ErrorStash() {
#if PY_VERSION_HEX >= 0x030C0000
    exception_ = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&type_, &exception_, &traceback_);
#endif
  }
  ~ErrorStash() {
    if (!interpreter_held()) return;  // the thread is being ended at exit
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception_);
#else
    PyErr_Restore(type_, exception_, traceback_);
#endif
  }
  ErrorStash(const ErrorStash&) = delete;
  ErrorStash& operator=(const ErrorStash&) = delete;

 private:
#if PY_VERSION_HEX < 0x030C0000
  PyObject* type_ = nullptr;
  PyObject* traceback_ = nullptr;
#endif
  PyObject* exception_ = nullptr;
};

// Takes a new reference from the C API, throwing when it is null.
inline Ref checked(PyObject* new_reference) {
  if (new_reference == nullptr) throw PyErrorSet{};
  return Ref::steal(new_reference);
}

// Checks a C API status result (negative means an exception is set).
inline int checked_status(int status) {
  if (status < 0) throw PyErrorSet{};
  return status;
}

// Runs body; should it throw, the exception becomes the pending Python error
// (a PyErrorSet already is one; std::bad_alloc is MemoryError, anything else
// SystemError) and `handle()`'s result is returned instead. handle runs once
// the exception has been caught, never while it unwinds, so it may run
// Python code. The forced unwind that ends a thread at interpreter exit
// (re-taking the interpreter lock during finalisation ends the thread) is
// passed on untouched: swallowing it aborts the process, and a noexcept
// frame on its way terminates it.
//
// That unwind is known by the thread not holding the interpreter lock: every
// other exception starts in code that holds it (work done without it is
// noexcept). Naming the unwind's type in a handler instead would bind a
// reference to the null object the C++ runtime gives foreign exceptions,
// which is undefined behaviour.
template <class Body, class Handle>
decltype(auto) on_python_error(Body&& body, Handle&& handle) {
  try {
    return body();
  } catch (const PyErrorSet&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    if (!interpreter_held()) throw;
    PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in native code");
  }
  return handle();
}

// The one place where C++ exceptions become the C API's error return: every
// callback that the interpreter calls runs its body through guard(). What
// the unwinding left for later is released here (see release_reference()).
template <class Result, class Body>
Result guard(Result error_value, Body&& body) {
  return on_python_error(body, [&]() -> Result {
    release_deferred();
    return error_value;
  });
}

}  // namespace capi
