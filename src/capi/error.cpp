#include "capi/error.hpp"

#include <cstdarg>

namespace capi {

void raise_format(PyObject* type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PyErr_FormatV(type, format, args);
  va_end(args);
  throw PyErrorSet{};
}

void raise_expected_type(const char* expected, PyObject* got) {
  raise_format(PyExc_TypeError, "Expected %.200s, got %.200s", expected, Py_TYPE(got)->tp_name);
}

}  // namespace capi
