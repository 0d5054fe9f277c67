// The constructor signature of an extension type, as inspect.signature() and help() read it.
//
// For a native type the interpreter takes __text_signature__ from the start of the type's
// internal doc, written "Name(parameters)\n--\n\n" before the doc text, and __doc__ from the
// text after it. Some interpreter versions drop that prefix from Py_tp_doc when they create a
// type from its slots, so the prefix is put in afterwards: __doc__ was already set from
// the plain text and stays as it is.
#include <cstring>
#include <string>

#include "capi/type.hpp"

namespace capi {

namespace {

std::string utf8(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) throw PyErrorSet{};
  return std::string(data, static_cast<std::size_t>(size));
}

// "(initial_value=0)": the parameters with the repr of their defaults.
std::string parameter_list(const FunctionDef& constructor) {
  if (constructor.ignores_arguments) return "(*args, **kwargs)";
  std::string text = "(";
  for (int i = 0; i < constructor.param_count; ++i) {
    const Param& param = constructor.params[i];
    if (i > 0) text += ", ";
    text += param.name;
    if (!param.required()) {
      Ref fallback = default_value(param.fallback);
      text += '=' + utf8(checked(PyObject_Repr(fallback.get())).get());
    }
  }
  return text + ')';
}

}  // namespace

void detail::add_text_signature(PyObject* type, const FunctionDef& constructor) {
  auto* type_object = reinterpret_cast<PyTypeObject*>(type);
  const char* dot = std::strrchr(type_object->tp_name, '.');
  std::string doc = (dot ? dot + 1 : type_object->tp_name) + parameter_list(constructor);
  doc += "\n--\n\n";
  if (type_object->tp_doc != nullptr) doc += type_object->tp_doc;
  // A heap type owns its doc and frees it with the allocator it was made
  // with: the object allocator before 3.13, the memory allocator since.
#if PY_VERSION_HEX >= 0x030D0000
  constexpr auto allocate = PyMem_Malloc;
  constexpr auto release = PyMem_Free;
#else
  constexpr auto allocate = PyObject_Malloc;
  constexpr auto release = PyObject_Free;
#endif
  auto* copy = static_cast<char*>(allocate(doc.size() + 1));
  if (copy == nullptr) {
    PyErr_NoMemory();
    throw PyErrorSet{};
  }
  std::memcpy(copy, doc.c_str(), doc.size() + 1);
  release(const_cast<char*>(type_object->tp_doc));
  type_object->tp_doc = copy;
}

}  // namespace capi
