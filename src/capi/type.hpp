// Extension types: creation, methods, constructors and properties.
#pragma once

#include <span>
#include <type_traits>

#include "capi/function.hpp"

namespace capi {

// Creates a subclassable, immutable extension type of `module` from `spec`
// (whose name is the full dotted path, e.g. "morvane.memory.quillet.AtomicCounter").
// Instances have no __dict__ and refuse pickling.
Ref make_type(PyObject* module, PyType_Spec& spec);
// The same, and inspect.signature() and help() show the type as called with the
// parameters of `constructor` (a def made with capi::constructor).
Ref make_type(PyObject* module, PyType_Spec& spec, const FunctionDef& constructor);

// Installs methods (and static methods) into the type's namespace, in order.
void add_methods(PyObject* type, std::span<const FunctionDef> defs);
// Binds `alias` to the very object installed under `original`.
void add_alias(PyObject* type, const char* alias, const char* original);

// A plain Python class (created with type(), instances with a __dict__)
// whose functions list their `self` parameter like Python methods do.
Ref make_plain_class(PyObject* module, const char* name, const char* doc,
                     std::span<const FunctionDef> functions);

// tp_new that allocates T and runs the constructor `Init` (a FunctionDef made
// with capi::constructor) on it. A failed constructor discards the object.
template <class T, const FunctionDef* Init>
PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Ref self = construct<T>(type);
    ResolvedCall resolved;
    if (!Init->ignores_arguments) resolve_tuple_call(*Init, args, kwargs, resolved);
    checked(Init->impl(*Init, self.get(), resolved.slots));
    return self.release();
  });
}

// A property whose getter returns a C++ value (see to_python) and whose
// setter receives the new value, or null on deletion.
template <class T, auto Get, auto Set = nullptr>
PyGetSetDef property(const char* name, const char* doc = nullptr) {
  getter get = [](PyObject* self, void*) -> PyObject* {
    return guard<PyObject*>(nullptr, [&] { return to_python(Get(as<T>(self))).release(); });
  };
  setter set = nullptr;
  // Tested by type: an external function's address is not a constant that
  // every build may compare with null.
  if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>) {
    set = [](PyObject* self, PyObject* value, void*) -> int {
      return guard<int>(-1, [&] {
        Set(as<T>(self), value);
        return 0;
      });
    };
  }
  return PyGetSetDef{name, get, set, doc, nullptr};
}

}  // namespace capi
