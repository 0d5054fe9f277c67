// Owning references to Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <utility>

namespace capi {

// False only while the interpreter ends this thread at exit: a thread that
// re-takes the interpreter lock during finalisation is unwound (glibc's
// forced unwind) without ever getting it back, and the destructors that
// unwind runs must then leave every Python object, the interpreter's
// allocator and its error state alone. Everywhere else the calling thread
// holds the interpreter lock and this is true.
//
// Threads are ended only once the interpreter is finalising, so that flag
// (read without the lock) comes first; then the thread holding the lock
// must be this thread's own state. Before 3.13 the interpreter's own check,
// PyGILState_Check(), is switched off for the whole process once any
// sub-interpreter has existed, so the two states are compared here.
inline bool interpreter_held() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  if (!Py_IsFinalizing()) return true;
  return PyThreadState_GetUnchecked() != nullptr;
#else
  if (!_Py_IsFinalizing()) return true;
  PyThreadState* holder = _PyThreadState_UncheckedGet();
  return holder != nullptr && holder == PyGILState_GetThisThreadState();
#endif
}

namespace detail {
// Keeps a last reference that would be released while a C++ exception
// unwinds, for release_deferred(): dropping it then would run Python code (a
// finaliser), which may raise or end the thread, and a second exception
// leaving a destructor during unwinding terminates the process.
void defer_release(PyObject* obj) noexcept;
}  // namespace detail

// Whether a C++ exception is unwinding this thread's stack: what
// std::uncaught_exceptions() reads, the count in the C++ ABI's per-thread
// exception globals, whose layout that ABI fixes. Read here directly because
// the standard function came with GCC 6's C++ runtime, newer than the oldest
// the wheels run on, while __cxa_get_globals is as old as the ABI.
inline bool exception_unwinding() noexcept {
  struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
  };
  return static_cast<const ExceptionGlobals*>(static_cast<void*>(abi::__cxa_get_globals()))
             ->uncaught_exceptions != 0;
}

// Releases a reference unless the thread is being ended (see above): the
// object is then left to the exiting process.
inline void release_reference(PyObject* obj) {
  if (obj == nullptr || !interpreter_held()) return;
  if (Py_REFCNT(obj) == 1 && exception_unwinding()) {
    detail::defer_release(obj);
    return;
  }
  Py_DECREF(obj);
}

// Releases what was deferred while an exception unwound; called once it has
// been caught (the boundary, or a handler that recovers), with the pending
// Python error kept as it is.
void release_deferred();

// A strong reference that is released exactly once, when the Ref goes out of
// scope or is overwritten. Move-only, so ownership is visible in the type.
class Ref {
 public:
  Ref() noexcept = default;
  Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  // Releasing may run a finaliser, and a forced unwind may leave it: these
  // are not noexcept, so that unwind passes through.
  Ref& operator=(Ref&& other) {
    // The old object is released last: its finaliser may look at this Ref.
    PyObject* old = std::exchange(obj_, std::exchange(other.obj_, nullptr));
    release_reference(old);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() noexcept(false) { release_reference(obj_); }

  // Takes over a reference the caller owns (for instance a new reference
  // returned by the C API); null stays null.
  static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
  // Takes a new reference to a borrowed object.
  static Ref borrow(PyObject* obj) noexcept {
    Py_XINCREF(obj);
    return Ref(obj);
  }

  PyObject* get() const noexcept { return obj_; }
  // Hands the reference to the caller, leaving this Ref empty.
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  Ref copy() const noexcept { return borrow(obj_); }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // Drops the object now (the finaliser it triggers sees an empty Ref).
  void reset() { *this = Ref(); }

 private:
  explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

// An owning reference to an object whose C layout is T (PyTypeObject for a
// type): a Ref that reads back as what it holds, so no reader casts.
template <class T>
class TypedRef {
 public:
  TypedRef() noexcept = default;
  // The caller vouches that the object's layout is T.
  explicit TypedRef(Ref ref) noexcept : ref_(std::move(ref)) {}

  T* get() const noexcept { return reinterpret_cast<T*>(ref_.get()); }
  PyObject* object() const noexcept { return ref_.get(); }
  PyObject* release() noexcept { return ref_.release(); }
  explicit operator bool() const noexcept { return static_cast<bool>(ref_); }

 private:
  Ref ref_;
};
using TypeRef = TypedRef<PyTypeObject>;

// The object itself or None when the reference is empty, as a new reference.
inline PyObject* new_reference_or_none(const Ref& ref) noexcept {
  PyObject* obj = ref ? ref.get() : Py_None;
  Py_INCREF(obj);
  return obj;
}

}  // namespace capi
