/*
 * Turns Python arguments into fixed-width C++ integers, doubles and truth values, and checks
 * results and parameters typed `int`, `str` or `list`. Every failure sets a Python exception
 * through raise or raise_format and throws PyErrorSet, so callers only see a value or an
 * exception. Native integers take two steps: integer_of accepts an int or the result of __int__,
 * then long_value reads it as long long with an overflow side. The unsigned converters also reject
 * negative values through non_negative_value.
 */
#include "capi/convert.hpp"

#include <climits>

namespace capi {

// Each name is capped at 200 characters by %.200s. Like the other raise helpers, it never returns.
void raise_argument_type(const char* parameter, const char* expected, PyObject* got) {
  raise_format(PyExc_TypeError,
               "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", parameter,
               expected, Py_TYPE(got)->tp_name);
}

namespace {

// An int for a native integer parameter: the object itself when it is an int,
// else the result of its __int__, which must be an int.
Ref integer_of(PyObject* obj) {
  // An int subclass, bool included, is accepted here unchanged and borrowed rather than owned.
  if (PyLong_Check(obj)) return Ref::borrow(obj);
  PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
  if (number == nullptr || number->nb_int == nullptr) {
    raise(PyExc_TypeError, "an integer is required");
  }
  Ref result = checked(number->nb_int(obj));
  // An exact int from __int__ is used as it is. A strict subclass is still accepted, but only
  // after the DeprecationWarning is issued; if warnings are turned into errors, checked_status
  // throws instead.
  if (PyLong_CheckExact(result.get())) return result;
  if (!PyLong_Check(result.get())) {
    raise_format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                 Py_TYPE(result.get())->tp_name);
  }
  checked_status(PyErr_WarnFormat(
      PyExc_DeprecationWarning, 1,
      "__int__ returned non-int (type %.200s).  The ability to return an instance of a strict "
      "subclass of int is deprecated, and may be removed in a future version of Python.",
      Py_TYPE(result.get())->tp_name));
  return result;
}

// Value of an int as long long; overflow tells the side it fell off
// (-1 below, +1 above, 0 when it fits).
long long long_value(PyObject* integer, int& overflow) {
  // When the value is out of range, this call returns -1 with overflow set and no exception. Only
  // -1 with overflow 0 and a pending error is a real failure.
  long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (value == -1 && overflow == 0 && PyErr_Occurred()) throw PyErrorSet{};
  return value;
}

// long_value for an unsigned target: a negative value is an OverflowError
// naming that target.
long long non_negative_value(PyObject* integer, int& overflow, const char* target) {
  const long long value = long_value(integer, overflow);
  // An overflow of -1 means the value lies below LLONG_MIN, so it is negative as well.
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    raise_format(PyExc_OverflowError, "can't convert negative value to %s", target);
  }
  return value;
}

}  // namespace

std::int64_t to_int64(PyObject* obj) {
  // An exact int skips integer_of and its reference handling altogether.
  if (PyLong_CheckExact(obj)) {
    long long value = PyLong_AsLongLong(obj);
    if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
    return value;
  }
  Ref integer = integer_of(obj);
  long long value = PyLong_AsLongLong(integer.get());
  if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return value;
}

std::uint64_t to_uint64(PyObject* obj) {
  Ref integer = integer_of(obj);
  int overflow = 0;
  const long long value = non_negative_value(integer.get(), overflow, "uint64_t");
  // An overflow of +1 means the value is above LLONG_MAX and is retried as unsigned. For example,
  // 2**63 becomes 9223372036854775808, while anything above 2**64-1 makes this call raise
  // OverflowError.
  if (overflow == 0) return static_cast<std::uint64_t>(value);
  unsigned long long big = PyLong_AsUnsignedLongLong(integer.get());
  if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
  return big;
}

std::int32_t to_int32(PyObject* obj) {
  Ref integer = integer_of(obj);
  int overflow = 0;
  long long value = long_value(integer.get(), overflow);
  // Values that fit long long can still miss the range: 2**31 passes long_value but is above
  // INT32_MAX, so it raises here.
  if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) {
    raise(PyExc_OverflowError, "value too large to convert to int");
  }
  return static_cast<std::int32_t>(value);
}

std::uint32_t to_uint32(PyObject* obj) {
  Ref integer = integer_of(obj);
  int overflow = 0;
  const long long value = non_negative_value(integer.get(), overflow, "uint32_t");
  if (overflow > 0 || value > static_cast<long long>(UINT32_MAX)) {
    raise(PyExc_OverflowError, "value too large to convert to uint32_t");
  }
  return static_cast<std::uint32_t>(value);
}

namespace detail {
int sign_of_any(PyObject* integer) {
  int overflow = 0;
  const long long value = long_value(integer, overflow);
  // Out of range, the overflow side is already the sign: -2**70 gives -1 without any further
  // reading.
  return overflow != 0 ? overflow : (value > 0) - (value < 0);
}
}  // namespace detail

double to_double(PyObject* obj) {
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  // An exact int converts without the temporary float that float(obj) makes.
  double value = PyLong_CheckExact(obj) ? PyLong_AsDouble(obj) : PyFloat_AsDouble(obj);
  // A pending error tells a real -1.0 apart from a failure.
  if (value == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return value;
}

bool truth(PyObject* obj) {
  // True, False and None are answered without calling into the object.
  if (obj == Py_True) return true;
  if (obj == Py_False || obj == Py_None) return false;
  return checked_status(PyObject_IsTrue(obj)) != 0;
}

Ref to_python_int(PyObject* obj, const char* parameter) {
  if (PyLong_CheckExact(obj)) return Ref::borrow(obj);
  // Any number goes through int(), so 2.7 becomes 2; a non-number raises a TypeError that names
  // the parameter.
  if (PyNumber_Check(obj)) return checked(PyNumber_Long(obj));
  raise_argument_type(parameter, "int", obj);
}

Ref checked_int_result(PyObject* obj) {
  // None passes unchanged, as well as exact ints.
  if (obj == Py_None || PyLong_CheckExact(obj)) return Ref::borrow(obj);
  if (PyNumber_Check(obj)) return checked(PyNumber_Long(obj));
  raise_expected_type("int", obj);
}

void check_exact_type(PyObject* obj, PyTypeObject* type, const char* parameter) {
  // Only an exact type match or None passes; a subclass of str or list is rejected.
  if (Py_TYPE(obj) == type || obj == Py_None) return;
  raise_argument_type(parameter, type->tp_name, obj);
}

}  // namespace capi
