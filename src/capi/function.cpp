/*
 * Turns a FunctionDef table into a callable Python object of one native type. make_function fills
 * a NativeFunction record with interned parameter names, a defaults tuple, names and an optional
 * owner type. The interpreter calls function_vectorcall, which checks and strips a method's
 * receiver, then either takes a positional fast path or hands keywords to resolve. resolve fills
 * one slot per parameter from positional values, matching keywords and defaults before def.impl
 * converts them. __annotations__ and __signature__ are built on first read and cached on the
 * record, and resolve_tuple_call reuses the same matching for constructor calls that arrive as a
 * tuple and a dict.
 */
#include "capi/function.hpp"

#include <structmember.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capi/function_reduce.hpp"
#include "capi/module.hpp"
#include "capi/python.hpp"

namespace capi {

namespace {

// Instance layout of the function type. The offset of vectorcall is published through
// __vectorcalloffset__ so calls go straight to function_vectorcall. def points into a FunctionDef
// table that must outlive the object.
struct NativeFunction {
  PyObject_HEAD vectorcallfunc vectorcall;
  const FunctionDef* def;
  int required;         // leading parameters without a default
  PyTypeObject* owner;  // strong; the receiver's type for methods, else null
  Ref name;
  Ref qualname;
  Ref module_name;
  Ref doc;
  Ref defaults;     // tuple, or None when no parameter has a default
  Ref param_names;  // tuple of interned names, for keyword matching
  Ref annotations;  // made on first access, then kept (callers may edit it)
  Ref signature;    // made on first access

  // owner is a raw strong pointer, so it is released by hand.
  ~NativeFunction() { Py_XDECREF(owner); }
  // Visits the members that can hold arbitrary objects: the owner type, default objects, the
  // caller-editable annotations dict and the signature.
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(owner);
    Py_VISIT(defaults.get());
    Py_VISIT(annotations.get());
    Py_VISIT(signature.get());
    return 0;
  }
  // Drops only the lazy caches, which the getters rebuild on the next read; owner and defaults
  // stay because calls still read them.
  void clear() {
    annotations.reset();
    signature.reset();
  }
};

// ---- argument errors, in the interpreter's argument-parser wording ----------

[[noreturn]] void raise_positional_count(const FunctionDef& def, Py_ssize_t given) {
  // With params (a, b=1, c=2), required is 1 and allowed is 3: given 0 gives "takes at least 1
  // positional argument (0 given)", and given 4 gives "takes at most 3 positional arguments (4
  // given)".
  const Py_ssize_t allowed = def.param_count;
  const Py_ssize_t required = def.required_count();  // only on the error path
  const bool too_few = given < required;
  const Py_ssize_t expected = too_few ? required : allowed;
  const char* bound = required == allowed ? "exactly" : too_few ? "at least" : "at most";
  raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               def.name, bound, expected, expected == 1 ? "" : "s", given);
}

// Interned names usually match by pointer, so identity is tried over all names before the slower
// value comparison; key must already be a str.
Py_ssize_t parameter_index(const NativeFunction* function, const FunctionDef& def, PyObject* key) {
  PyObject* const* names = &PyTuple_GET_ITEM(function->param_names.get(), 0);
  for (int i = 0; i < def.param_count; ++i) {
    if (names[i] == key) return i;
  }
  for (int i = 0; i < def.param_count; ++i) {
    if (PyUnicode_Compare(names[i], key) == 0) return i;
  }
  return -1;
}

// Runs only after resolve found unused keywords, and reports the first key that is not a str,
// names no parameter, or names one already filled positionally.
[[noreturn]] void raise_bad_keyword(const NativeFunction* function, const FunctionDef& def,
                                    PyObject* kwnames, Py_ssize_t nargs) {
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    if (!PyUnicode_Check(key)) {
      raise_format(PyExc_TypeError, "%.200s() keywords must be strings", def.name);
    }
    const Py_ssize_t index = parameter_index(function, def, key);
    if (index < 0) {
      raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", def.name, key);
    }
    if (index < nargs) {
      raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", def.name,
                   key);
    }
  }
  // Reached when no key fits those cases.
  raise(PyExc_SystemError, "keyword arguments could not be matched");
}

// Fills slots[0 .. param_count) from positional arguments, keyword values
// (which follow the positional ones in `args`) and the defaults.
void resolve(const NativeFunction* function, PyObject* const* args, Py_ssize_t nargs,
             PyObject* kwnames, PyObject** slots, PyObject* const* default_objects) {
  const FunctionDef& def = *function->def;
  const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // Only plain functions with no parameters get this wording; methods and static methods fall
  // through to the count checks below.
  if (def.param_count == 0 && def.kind == Kind::function) {
    if (nargs > 0) {
      raise_format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", def.name, nargs);
    }
    if (keyword_count > 0) {
      raise_format(PyExc_TypeError, "%.200s() takes no keyword arguments", def.name);
    }
    return;
  }
  // Too many positional arguments are reported before any keyword is examined.
  if (nargs > def.param_count) raise_positional_count(def, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  const int required = function->required;
  Py_ssize_t matched = 0;
  // Each parameter not filled positionally takes the first keyword that names it, so keywords
  // naming earlier parameters are never consumed here.
  for (Py_ssize_t i = nargs; i < def.param_count; ++i) {
    PyObject* value = nullptr;
    PyObject* name = PyTuple_GET_ITEM(function->param_names.get(), i);
    for (Py_ssize_t k = 0; k < keyword_count && value == nullptr; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      // Pointer identity catches interned names cheaply; the str check keeps PyUnicode_Compare
      // away from non-string keys.
      if (key == name || (PyUnicode_Check(key) && PyUnicode_Compare(key, name) == 0)) {
        value = args[nargs + k];
      }
    }
    if (value != nullptr) {
      slots[i] = value;
      ++matched;
    } else if (i < required) {
      // A missing required parameter is reported as a count, with i as the number given: for (a,
      // b, c) called f(1, c=3), this reads "takes exactly 3 positional arguments (1 given)".
      raise_positional_count(def, i);
    } else {
      // The defaults tuple starts at the first defaulted parameter: for (a, b=1, c=2), required is
      // 1 and c takes defaults[1].
      slots[i] = default_objects[i - required];
    }
  }
  // Any keyword left unmatched is an error that raise_bad_keyword names.
  if (matched < keyword_count) raise_bad_keyword(function, def, kwnames, nargs);
}

PyObject* const* default_objects_of(const NativeFunction* function) {
  PyObject* defaults = function->defaults.get();
  // Null when defaults is None, which happens only when every parameter is required, so callers
  // never index it.
  return PyTuple_Check(defaults) ? &PyTuple_GET_ITEM(defaults, 0) : nullptr;
}

[[noreturn]] void raise_descriptor_receiver(const NativeFunction* function, PyObject* received) {
  // Null means the call supplied no receiver at all.
  if (received == nullptr) {
    raise_format(PyExc_TypeError, "descriptor '%s' of '%.100s' object needs an argument",
                 function->def->name, function->owner->tp_name);
  }
  raise_format(PyExc_TypeError,
               "descriptor '%s' for '%.100s' objects doesn't apply to a '%.100s' object",
               function->def->name, function->owner->tp_name, Py_TYPE(received)->tp_name);
}

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    const NativeFunction* function = &as<NativeFunction>(callable);
    const FunctionDef& def = *function->def;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* self = nullptr;
    // A method's first argument is its receiver and must be an instance of owner or a subclass; it
    // is then dropped so that slots index declared parameters only.
    if (def.kind == Kind::method) {
      if (nargs < 1) raise_descriptor_receiver(function, nullptr);
      self = args[0];
      if (!PyObject_TypeCheck(self, function->owner)) raise_descriptor_receiver(function, self);
      ++args;
      --nargs;
    }
    // param_count cannot exceed max_parameters, because FunctionDef stores its params in an array
    // of that size.
    PyObject* slots[max_parameters];
    // Fast path when there are no keywords and the count lies between required and param_count;
    // any other case goes to resolve, which reports the error or matches keywords.
    if (kwnames == nullptr && nargs <= def.param_count && nargs >= function->required) {
      // Positional arguments only: no matching needed, defaults fill the rest.
      if (nargs == def.param_count) return def.impl(def, self, args);
      // For (a, b=1, c=2) called f(5), slots become 5, defaults[0] and defaults[1].
      PyObject* const* defaults = default_objects_of(function);
      for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
      for (Py_ssize_t i = nargs; i < def.param_count; ++i) {
        slots[i] = defaults[i - function->required];
      }
      return def.impl(def, self, slots);
    }
    resolve(function, args, nargs, kwnames, slots, default_objects_of(function));
    return def.impl(def, self, slots);
  });
}

// ---- attributes ----------------------------------------------------------

PyObject* get_ref(const Ref& ref) {
  return new_reference_or_none(ref);
}

PyObject* get_name(PyObject* self, void*) {
  return get_ref(as<NativeFunction>(self).name);
}
PyObject* get_qualname(PyObject* self, void*) {
  return get_ref(as<NativeFunction>(self).qualname);
}
PyObject* get_module(PyObject* self, void*) {
  return get_ref(as<NativeFunction>(self).module_name);
}
PyObject* get_doc(PyObject* self, void*) {
  return get_ref(as<NativeFunction>(self).doc);
}
PyObject* get_defaults(PyObject* self, void*) {
  return get_ref(as<NativeFunction>(self).defaults);
}

// Only annotated parameters appear, under their declared names, with "return" added last when a
// return annotation is set.
Ref build_annotations(const FunctionDef& def) {
  Ref annotations = checked(PyDict_New());
  for (int i = 0; i < def.param_count; ++i) {
    if (def.params[i].annotation == nullptr) continue;
    Ref text = to_python(def.params[i].annotation);
    checked_status(PyDict_SetItemString(annotations.get(), def.params[i].name, text.get()));
  }
  if (def.return_annotation != nullptr) {
    Ref text = to_python(def.return_annotation);
    checked_status(PyDict_SetItemString(annotations.get(), "return", text.get()));
  }
  return annotations;
}

PyObject* get_annotations(PyObject* self, void*) {
  return guard<PyObject*>(nullptr, [&] {
    NativeFunction& function = as<NativeFunction>(self);
    if (!function.annotations) function.annotations = build_annotations(*function.def);
    // The cached dict itself is returned with a new reference, so edits made through it are seen
    // by later reads.
    return function.annotations.copy().release();
  });
}

int set_annotations(PyObject* self, PyObject* value, void*) {
  return guard<int>(-1, [&] {
    // Deleting the attribute arrives here with value null, which passes this check.
    if (value != nullptr && !PyDict_Check(value)) {
      raise(PyExc_TypeError, "__annotations__ must be set to a dict object");
    }
    as<NativeFunction>(self).annotations = Ref::borrow(value);
    return 0;
  });
}

// Builds an inspect.Signature in which every parameter is POSITIONAL_OR_KEYWORD. A method gets a
// leading "self" with no default or annotation, required parameters default to Parameter.empty,
// and defaulted ones take the same objects that calls use.
Ref build_signature(const NativeFunction& function) {
  const FunctionDef& def = *function.def;
  Ref inspect = import("inspect");
  Ref parameter_type = get_attr(inspect.get(), "Parameter");
  Ref signature_type = get_attr(inspect.get(), "Signature");
  Ref empty = get_attr(parameter_type.get(), "empty");
  Ref kind = get_attr(parameter_type.get(), "POSITIONAL_OR_KEYWORD");
  Ref parameters = checked(PyList_New(0));
  // Each entry is made as Parameter(name, kind, default=fallback, annotation=...), with
  // Parameter.empty standing for an absent annotation.
  auto add = [&](const char* name, PyObject* fallback, const char* annotation) {
    Ref keywords = checked(PyDict_New());
    checked_status(PyDict_SetItemString(keywords.get(), "default", fallback));
    Ref annotation_object = annotation ? to_python(annotation) : empty.copy();
    checked_status(PyDict_SetItemString(keywords.get(), "annotation", annotation_object.get()));
    Ref args = checked(Py_BuildValue("(sO)", name, kind.get()));
    Ref parameter = checked(PyObject_Call(parameter_type.get(), args.get(), keywords.get()));
    checked_status(PyList_Append(parameters.get(), parameter.get()));
  };
  if (def.kind == Kind::method) add("self", empty.get(), nullptr);
  const int required = function.required;
  PyObject* const* defaults = default_objects_of(&function);
  for (int i = 0; i < def.param_count; ++i) {
    // The i < required test keeps the defaults index from going negative and never touches the
    // null defaults pointer.
    add(def.params[i].name, i < required ? empty.get() : defaults[i - required],
        def.params[i].annotation);
  }
  Ref keywords = checked(PyDict_New());
  Ref return_annotation = def.return_annotation ? to_python(def.return_annotation)
                                                : get_attr(signature_type.get(), "empty");
  checked_status(
      PyDict_SetItemString(keywords.get(), "return_annotation", return_annotation.get()));
  Ref args = checked(PyTuple_Pack(1, parameters.get()));
  return checked(PyObject_Call(signature_type.get(), args.get(), keywords.get()));
}

PyObject* get_signature(PyObject* self, void*) {
  return guard<PyObject*>(nullptr, [&] {
    NativeFunction& function = as<NativeFunction>(self);
    // Built once and kept; there is no setter.
    if (!function.signature) function.signature = build_signature(function);
    return function.signature.copy().release();
  });
}

// Only __annotations__ can be assigned; every other attribute is read-only.
PyGetSetDef function_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(NativeFunction, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Looked up on an instance, a function binds to it like a Python function;
// looked up on the class, it is the function itself.
PyObject* function_get(PyObject* self, PyObject* instance, PyObject*) {
  // Accessed through the class (instance null or None), the function is returned unbound; on an
  // instance, it becomes a bound method.
  if (instance == nullptr || instance == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, instance);
}

PyObject* function_repr(PyObject* self) {
  return PyUnicode_FromFormat("<native function %U at %p>", as<NativeFunction>(self).qualname.get(),
                              self);
}

// tp_call is PyVectorcall_Call, so tuple and dict calls are routed into function_vectorcall as
// well.
PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<NativeFunction>)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse<NativeFunction>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear<NativeFunction>)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_get)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_getset, function_getset},
    {Py_tp_members, function_members},
    {Py_tp_methods, native_function_methods},
    {0, nullptr},
};

// Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter pass the receiver as the first argument
// instead of creating a bound method, and DISALLOW_INSTANTIATION leaves make_function as the only
// way to create instances.
PyType_Spec function_type_shape = {
    "morvane.native_function",
    sizeof(NativeFunction),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_slots,
};

// One function type per extension module, owned by the module's state.
PyTypeObject* function_type() {
  // Created on first use and stored in the current module's layer state; later calls return the
  // same type.
  TypeRef& type = ModuleDefinition::current().layer_state().function_type;
  if (!type) type = TypeRef(checked(PyType_FromSpec(&function_type_shape)));
  return type.get();
}

// Returns None when nothing has a default, otherwise one object for each parameter from the first
// defaulted one onward; (a, b=1, c) stops at c with a SystemError.
Ref make_defaults(const FunctionDef& def) {
  const int required = def.required_count();
  if (required == def.param_count) return Ref::borrow(Py_None);
  Ref tuple = checked(PyTuple_New(def.param_count - required));
  for (int i = required; i < def.param_count; ++i) {
    if (def.params[i].required()) {
      raise(PyExc_SystemError, "a required parameter follows one with a default");
    }
    // PyTuple_SET_ITEM steals the reference released from default_value.
    PyTuple_SET_ITEM(tuple.get(), i - required, default_value(def.params[i].fallback).release());
  }
  return tuple;
}

}  // namespace

// Booleans are stored in the integer field, so any nonzero value is True; none and required both
// give None.
Ref default_value(const Default& value) {
  switch (value.kind) {
    case Default::Kind::integer:
      return to_python(static_cast<std::int64_t>(value.integer));
    case Default::Kind::boolean:
      return to_python(value.integer != 0);
    case Default::Kind::real:
      return to_python(value.real);
    case Default::Kind::none:
    case Default::Kind::required:
      break;
  }
  return Ref::borrow(Py_None);
}

Ref make_function(const FunctionDef& def, PyObject* module_name, PyTypeObject* owner,
                  const char* qualname_prefix) {
  // Invoker reads args[I] for each converted argument, so a declared Param must exist for each
  // one; a mismatch would read slots that were never filled.
  if (def.arity != def.param_count) {
    raise_format(PyExc_SystemError, "%s: %d parameters declared for %d converted arguments",
                 def.name, def.param_count, def.arity);
  }
  Ref object = construct<NativeFunction>(function_type());
  NativeFunction& function = as<NativeFunction>(object.get());
  function.vectorcall = function_vectorcall;
  function.def = &def;
  // Cached here so calls do not recount the required parameters.
  function.required = def.required_count();
  Py_XINCREF(owner);
  function.owner = owner;
  // Interned names let keyword matching succeed by pointer identity.
  function.name = checked(PyUnicode_InternFromString(def.name));
  // Methods get "Owner.name"; module functions reuse the plain name.
  function.qualname = qualname_prefix
                          ? checked(PyUnicode_FromFormat("%s.%s", qualname_prefix, def.name))
                          : function.name.copy();
  function.module_name = Ref::borrow(module_name);
  function.doc = def.docstring ? to_python(def.docstring) : Ref::borrow(Py_None);
  function.defaults = make_defaults(def);
  function.param_names = checked(PyTuple_New(def.param_count));
  for (int i = 0; i < def.param_count; ++i) {
    PyTuple_SET_ITEM(function.param_names.get(), i,
                     checked(PyUnicode_InternFromString(def.params[i].name)).release());
  }
  return object;
}

void add_functions(PyObject* module, std::span<const FunctionDef> defs) {
  Ref module_name = checked(PyModule_GetNameObject(module));
  for (const FunctionDef& def : defs) {
    // Module functions have neither an owner nor a class prefix, so __qualname__ equals __name__.
    Ref function = make_function(def, module_name.get(), nullptr, nullptr);
    // PyModule_AddObjectRef does not steal, so the module and the local Ref each hold a reference.
    checked_status(PyModule_AddObjectRef(module, def.name, function.get()));
  }
}

void ConstructorRecord::make(const FunctionDef& def) {
  // No owner is given, and resolve_tuple_call calls resolve directly, so no receiver check ever
  // applies to this record.
  if (!function_) function_ = make_function(def, Py_None, nullptr, nullptr);
}

void resolve_tuple_call(const ConstructorRecord& constructor, PyObject* args, PyObject* kwargs,
                        ResolvedCall& resolved) {
  const NativeFunction& record = as<NativeFunction>(constructor.function());
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t keyword_count = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  // Without keywords, the tuple's items serve directly as the argument array.
  if (keyword_count == 0) {
    resolve(&record, &PyTuple_GET_ITEM(args, 0), nargs, nullptr, resolved.slots,
            default_objects_of(&record));
    return;
  }
  // The same matching as a vectorcall: positional values, then keyword
  // values in the order of their names.
  std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + keyword_count));
  for (Py_ssize_t i = 0; i < nargs; ++i) stack[i] = PyTuple_GET_ITEM(args, i);
  Ref kwnames = checked(PyTuple_New(keyword_count));
  Py_ssize_t position = 0, k = 0;
  PyObject *key, *value;
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    // The tuple steals a reference to each key, while values stay borrowed in stack.
    Py_INCREF(key);
    PyTuple_SET_ITEM(kwnames.get(), k, key);
    stack[nargs + k++] = value;
  }
  resolve(&record, stack.data(), nargs, kwnames.get(), resolved.slots, default_objects_of(&record));
}

}  // namespace capi
