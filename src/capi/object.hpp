// Native object structs: construction, destruction and cycle-collector hooks.
//
// An object struct starts with PyObject_HEAD and may hold C++ members (Ref,
// std::atomic, ...). Its default constructor must not call into Python.
#pragma once

#include <new>

#include "capi/error.hpp"

namespace capi {

template <class T>
T& as(PyObject* obj) noexcept {
  return *reinterpret_cast<T*>(obj);
}
template <class T>
PyObject* as_object(T* self) noexcept {
  return reinterpret_cast<PyObject*>(self);
}

// Allocates an instance of `type` (or a subclass) and constructs T in it.
template <class T>
Ref construct(PyTypeObject* type) {
  PyObject* raw = type->tp_alloc(type, 0);
  if (raw == nullptr) throw PyErrorSet{};
  // Constructing T re-creates its header member; keep the one tp_alloc made.
  PyObject header = *raw;
  T* self = new (raw) T;
  *reinterpret_cast<PyObject*>(self) = header;
  return Ref::steal(raw);
}

// tp_dealloc for T: destroys the C++ members with any pending exception
// preserved, then frees the memory and drops the (heap) type. A type with
// Py_TPFLAGS_HAVE_GC goes through the interpreter's trashcan, as its own
// containers do: dropping a chain of objects each holding the next (however
// deep) defers the inner deallocations instead of nesting them on the native
// stack. A Python subclass's deallocator does the same before it calls this.
template <class T>
void dealloc(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  if (!PyType_IS_GC(type)) {
    {
      ErrorStash stash;
      as<T>(obj).~T();
    }
    type->tp_free(obj);
    Py_DECREF(type);
    return;
  }
  PyObject_GC_UnTrack(obj);
  Py_TRASHCAN_BEGIN(obj, dealloc<T>) {
    ErrorStash stash;
    as<T>(obj).~T();
  }
  type->tp_free(obj);
  Py_DECREF(type);
  Py_TRASHCAN_END
}

// tp_traverse and tp_clear for T, forwarding to its traverse() and clear().
template <class T>
int traverse(PyObject* obj, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(obj));
  return as<T>(obj).traverse(visit, arg);
}
template <class T>
int clear(PyObject* obj) {
  as<T>(obj).clear();
  return 0;
}

}  // namespace capi
