// Owning references to Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace capi {

// A strong reference that is released exactly once, when the Ref goes out of
// scope or is overwritten. Move-only, so ownership is visible in the type.
class Ref {
 public:
  Ref() noexcept = default;
  Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    // The old object is released last: its finaliser may look at this Ref.
    PyObject* old = std::exchange(obj_, std::exchange(other.obj_, nullptr));
    Py_XDECREF(old);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(obj_); }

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
  void reset() noexcept { *this = Ref(); }

 private:
  explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

// The object itself or None when the reference is empty, as a new reference.
inline PyObject* new_reference_or_none(const Ref& ref) noexcept {
  PyObject* obj = ref ? ref.get() : Py_None;
  Py_INCREF(obj);
  return obj;
}

}  // namespace capi
