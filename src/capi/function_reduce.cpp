#include "capi/function_reduce.hpp"

namespace capi {

namespace {

// A string tells pickle to save the object as a global: it looks the function up again by
// __module__ and this name (dotted for a method reached through its class) and checks that it
// finds the very same object. The copy module returns such an object unchanged.
PyObject* reduce_to_qualified_name(PyObject* self, PyObject*) {
  return PyObject_GetAttrString(self, "__qualname__");
}

}  // namespace

PyMethodDef native_function_methods[] = {
    {"__reduce__", reduce_to_qualified_name, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace capi
