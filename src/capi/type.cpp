/*
 * Builds heap types from a TypeDefinition and fills their namespaces, and builds plain Python
 * classes. make_type collects the slots, creates the type bound to the module and writes a
 * refusing __reduce__ into its dictionary. It then adds the constructor's text signature, records
 * the constructor when it takes arguments, and hands a reference to def.keep. add_type also
 * publishes the type under its short name. add_methods runs on a type already made, writing
 * functions and aliases straight into its dictionary. Every such write is followed by
 * PyType_Modified.
 */
#include "capi/type.hpp"

#include <cstring>
#include <vector>

#include "capi/module.hpp"
#include "capi/python.hpp"

namespace capi {

namespace {

// Instances carry native state that a default __reduce__ cannot rebuild. Callers rely on
// the wording, which names __cinit__ although nothing here has one.
[[noreturn]] void refuse_reduce(PyObject*) {
  raise(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
}

// The definition is built once, at static initialisation, and shared by every type made here.
const FunctionDef reduce_def = function<&refuse_reduce>("__reduce__", {arg("self")});

const char* short_name(const char* dotted) {
  // "pkg.mod.Box" gives "Box"; a name without a dot is returned whole.
  const char* dot = std::strrchr(dotted, '.');
  return dot ? dot + 1 : dotted;
}

PyObject* type_dict(PyObject* type) {
  return reinterpret_cast<PyTypeObject*>(type)->tp_dict;
}

Ref make_type(PyObject* module, const TypeDefinition& def) {
  // Doc, new and dealloc are always present; traverse, clear and properties are added only when
  // set.
  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(def.doc)},
      {Py_tp_new, reinterpret_cast<void*>(def.new_object)},
      {Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)},
  };
  if (def.traverse != nullptr)
    slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(def.traverse)});
  if (def.clear != nullptr) slots.push_back({Py_tp_clear, reinterpret_cast<void*>(def.clear)});
  if (def.properties != nullptr) slots.push_back({Py_tp_getset, def.properties});
  slots.insert(slots.end(), def.more_slots.begin(), def.more_slots.end());
  // The zero entry ends the slot list for PyType_FromModuleAndSpec.
  slots.push_back({0, nullptr});
  // The flag constants are unsigned long on some versions; PyType_Spec.flags is an unsigned int.
  const auto flags = static_cast<unsigned int>(def.flags | Py_TPFLAGS_DEFAULT |
                                               Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE);
  // An item size of 0 means instances have the fixed size basic_size.
  PyType_Spec shape = {def.name, def.basic_size, 0, flags, slots.data()};
  // Passing the module ties the type to it, so code given the type can find the module.
  Ref type = checked(PyType_FromModuleAndSpec(module, &shape, nullptr));
  Ref module_name = checked(PyModule_GetNameObject(module));
  Ref reduce = make_function(reduce_def, module_name.get(), nullptr, short_name(def.name));
  // The dictionary is written directly because the type is immutable from Python; PyType_Modified
  // then drops cached lookups.
  checked_status(PyDict_SetItemString(type_dict(type.get()), "__reduce__", reduce.get()));
  PyType_Modified(reinterpret_cast<PyTypeObject*>(type.get()));
  detail::add_text_signature(type.get(), *def.constructor);
  // A constructor that ignores its arguments needs no record.
  if (!def.constructor->ignores_arguments) def.constructor_record->make(*def.constructor);
  // copy() gives keep a reference of its own, leaving the returned one with the caller.
  if (def.keep != nullptr) def.keep(type.copy());
  return type;
}

}  // namespace

Ref add_type(PyObject* module, const TypeDefinition& def) {
  Ref type = make_type(module, def);
  // PyModule_AddObjectRef takes its own reference, so the returned Ref still owns one.
  checked_status(PyModule_AddObjectRef(module, short_name(def.name), type.get()));
  return type;
}

void add_methods(PyObject* type, const TypeDefinition& def) {
  auto* type_object = reinterpret_cast<PyTypeObject*>(type);
  PyObject* dict = type_dict(type);
  Ref module_name = get_attr(type, "__module__");
  const char* owner_name = short_name(type_object->tp_name);
  for (const FunctionDef& method : def.methods) {
    // Only Kind::method functions get the type as owner; others are made without one.
    Ref function = make_function(method, module_name.get(),
                                 method.kind == Kind::method ? type_object : nullptr, owner_name);
    if (method.kind == Kind::static_method) function = checked(PyStaticMethod_New(function.get()));
    // The type is immutable from Python; its own module fills its namespace.
    checked_status(PyDict_SetItemString(dict, method.name, function.get()));
  }
  // An alias is the very object installed under its original name.
  for (const auto& [alias, original] : def.aliases) {
    // Aliases are resolved after every method is installed, so an alias may name any of them; the
    // pointer is borrowed from the dictionary.
    PyObject* object = PyDict_GetItemString(dict, original);
    // An alias whose original is missing from the dictionary is a SystemError.
    if (object == nullptr) raise_format(PyExc_SystemError, "no attribute %s to alias", original);
    checked_status(PyDict_SetItemString(dict, alias, object));
  }
  PyType_Modified(type_object);
}

Ref make_plain_class(PyObject* module, const char* name, const char* doc,
                     std::span<const FunctionDef> functions) {
  Ref module_name = checked(PyModule_GetNameObject(module));
  Ref namespace_dict = checked(PyDict_New());
  checked_status(PyDict_SetItemString(namespace_dict.get(), "__module__", module_name.get()));
  Ref qualname = to_python(name);
  checked_status(PyDict_SetItemString(namespace_dict.get(), "__qualname__", qualname.get()));
  Ref docstring = to_python(doc);
  checked_status(PyDict_SetItemString(namespace_dict.get(), "__doc__", docstring.get()));
  for (const FunctionDef& def : functions) {
    Ref function = make_function(def, module_name.get(), nullptr, name);
    checked_status(PyDict_SetItemString(namespace_dict.get(), def.name, function.get()));
  }
  // The class is made as a class statement would make it: type(name, (object,), namespace).
  Ref bases = checked(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  Ref class_name = to_python(name);
  return call(reinterpret_cast<PyObject*>(&PyType_Type),
              {class_name.get(), bases.get(), namespace_dict.get()});
}

}  // namespace capi
