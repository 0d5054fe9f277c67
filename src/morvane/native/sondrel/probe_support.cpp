/*
 * Gives the probes small wrappers over the C API that turn Python errors into C++ exceptions.
 * has_attr treats only AttributeError as an answer of "no". import_for performs a from-list
 * import, which returns the named submodule itself. call_with_keywords builds the argument tuple
 * and keyword dictionary for a single call, and take_exception removes the pending exception as an
 * owned object, on interpreters before and after 3.12.
 */
#include "probe_support.hpp"

#include "capi/convert.hpp"

namespace morvane::sondrel {

bool has_attr(PyObject* obj, const capi::Name& name) {
  if (capi::Ref::steal(PyObject_GetAttr(obj, name.get()))) return true;
  // Errors other than AttributeError propagate instead of being read as a missing attribute.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) capi::throw_error_set();
  PyErr_Clear();
  return false;
}

capi::Ref import_for(const char* module, std::initializer_list<const char*> names) {
  capi::Ref fromlist = capi::checked(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  Py_ssize_t index = 0;
  for (const char* name : names) {
    PyTuple_SET_ITEM(fromlist.get(), index++, capi::to_python(name).release());
  }
  capi::Ref module_name = capi::to_python(module);
  return capi::checked(
      PyImport_ImportModuleLevelObject(module_name.get(), nullptr, nullptr, fromlist.get(), 0));
}

capi::Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> args,
                             std::initializer_list<std::pair<const char*, PyObject*>> keywords) {
  capi::Ref positional = capi::checked(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t index = 0;
  for (PyObject* arg : args) {
    // PyTuple_SET_ITEM steals a reference, so borrow-then-release gives the tuple its own
    // reference and leaves the caller's intact.
    PyTuple_SET_ITEM(positional.get(), index++, capi::Ref::borrow(arg).release());
  }
  capi::Ref named = capi::checked(PyDict_New());
  for (const auto& [name, value] : keywords) {
    capi::checked_status(PyDict_SetItemString(named.get(), name, value));
  }
  return capi::checked(PyObject_Call(callable, positional.get(), named.get()));
}

// Returns a null reference when no exception is pending, and clears the error indicator otherwise.
capi::Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return capi::Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  capi::Ref owned_type = capi::Ref::steal(type), owned_traceback = capi::Ref::steal(traceback);
  // The traceback is attached to the exception object before the separate type and traceback
  // references are released, so it stays with the returned value.
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  return capi::Ref::steal(value);
#endif
}

}  // namespace morvane::sondrel
