// Conversions between Python objects and C++ values, with the interpreter's
// wording for every failure.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "capi/error.hpp"

namespace capi {

// ---- Python to C++ ---------------------------------------------------------

// Native integers accept an int (bool included) or any object with __int__
// (a float is truncated toward zero).
std::int64_t to_int64(PyObject* obj);

// The value of an exact int held in one internal digit (the common case of
// counter steps and defaults), read without a call; false otherwise.
inline bool compact_int_value(PyObject* obj, std::int64_t& value) {
  if (!PyLong_CheckExact(obj)) return false;
  auto* number = reinterpret_cast<PyLongObject*>(obj);
#if PY_VERSION_HEX >= 0x030C0000
  if (!PyUnstable_Long_IsCompact(number)) return false;
  value = PyUnstable_Long_CompactValue(number);
#else
  const Py_ssize_t size = Py_SIZE(obj);
  if (size < -1 || size > 1) return false;
  value = size == 0 ? 0 : size * static_cast<std::int64_t>(number->ob_digit[0]);
#endif
  return true;
}

inline std::int64_t to_int64_argument(PyObject* obj) {
  std::int64_t value;
  return compact_int_value(obj, value) ? value : to_int64(obj);
}
std::uint64_t to_uint64(PyObject* obj);
std::int32_t to_int32(PyObject* obj);
std::uint32_t to_uint32(PyObject* obj);
namespace detail {
int sign_of_any(PyObject* integer);
}
// The sign of an int (-1, 0 or 1), without arithmetic on the object; inline
// for the small ints that call paths test on every call.
inline int sign_of(PyObject* integer) {
  std::int64_t value;
  if (compact_int_value(integer, value)) return (value > 0) - (value < 0);
  return detail::sign_of_any(integer);
}
// Whatever the interpreter converts to a float.
double to_double(PyObject* obj);
// The truth value; an exception from __bool__ or __len__ propagates.
bool truth(PyObject* obj);

// A parameter typed `int`: an exact int is kept, any other number goes
// through int(), anything else is a TypeError naming the parameter.
Ref to_python_int(PyObject* obj, const char* parameter);
// A result that must be an int (or None): other numbers go through int().
Ref checked_int_result(PyObject* obj);
// A parameter typed `str` or `list`: exactly that type, or None.
void check_exact_type(PyObject* obj, PyTypeObject* type, const char* parameter);

[[noreturn]] void raise_argument_type(const char* parameter, const char* expected, PyObject* got);

// ---- Argument holders ------------------------------------------------------
//
// Arg<T> converts one argument into T. Arguments convert in two rounds: the
// numbers and flags in parameter order, then the str/list type checks.

enum class Round { numbers, type_checks };

template <class T>
struct Arg;

// Any object, borrowed from the call.
template <>
struct Arg<PyObject*> {
  static constexpr Round round = Round::numbers;
  static PyObject* load(PyObject* obj, const char*) { return obj; }
};

#define CAPI_NATIVE_ARG(T, convert)                                    \
  template <>                                                          \
  struct Arg<T> {                                                      \
    static constexpr Round round = Round::numbers;                     \
    static T load(PyObject* obj, const char*) { return convert(obj); } \
  };
CAPI_NATIVE_ARG(std::int64_t, to_int64_argument)
CAPI_NATIVE_ARG(std::uint64_t, to_uint64)
CAPI_NATIVE_ARG(std::int32_t, to_int32)
CAPI_NATIVE_ARG(std::uint32_t, to_uint32)
CAPI_NATIVE_ARG(double, to_double)
CAPI_NATIVE_ARG(bool, truth)
#undef CAPI_NATIVE_ARG

// A parameter typed `int`, held as a Python int.
struct PyInt {
  Ref value;
};
template <>
struct Arg<PyInt> {
  static constexpr Round round = Round::numbers;
  static PyInt load(PyObject* obj, const char* name) { return {to_python_int(obj, name)}; }
};

// A parameter typed `str` or `list`: exactly that type, or None, borrowed
// from the call.
template <PyTypeObject* Type>
struct Exactly {
  PyObject* obj = nullptr;
  bool is_none() const { return obj == Py_None; }
};
using Str = Exactly<&PyUnicode_Type>;
using List = Exactly<&PyList_Type>;

template <PyTypeObject* Type>
struct Arg<Exactly<Type>> {
  static constexpr Round round = Round::type_checks;
  static Exactly<Type> load(PyObject* obj, const char* name) {
    check_exact_type(obj, Type, name);
    return {obj};
  }
};

// ---- C++ to Python ---------------------------------------------------------

inline Ref to_python(Ref value) {
  return value;
}
inline Ref to_python(PyInt value) {
  return std::move(value.value);
}
inline Ref to_python(bool value) {
  return Ref::borrow(value ? Py_True : Py_False);
}
inline Ref to_python(std::int64_t value) {
  return checked(PyLong_FromLongLong(value));
}
inline Ref to_python(std::uint64_t value) {
  return checked(PyLong_FromUnsignedLongLong(value));
}
inline Ref to_python(std::int32_t value) {
  return checked(PyLong_FromLong(value));
}
inline Ref to_python(std::uint32_t value) {
  return checked(PyLong_FromUnsignedLong(value));
}
inline Ref to_python(double value) {
  return checked(PyFloat_FromDouble(value));
}
inline Ref to_python(std::string_view text) {
  return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline Ref to_python(const char* text) {
  return checked(PyUnicode_FromString(text));
}

template <class... T>
Ref to_python(const std::tuple<T...>& values) {
  Ref tuple = checked(PyTuple_New(sizeof...(T)));
  Py_ssize_t index = 0;
  std::apply(
      [&](const auto&... value) {
        ((PyTuple_SET_ITEM(tuple.get(), index++, to_python(value).release())), ...);
      },
      values);
  return tuple;
}

}  // namespace capi
