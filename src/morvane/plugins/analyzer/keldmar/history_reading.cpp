#include "history_reading.hpp"

namespace morvane::keldmar {

namespace {

constexpr Py_ssize_t kPairSize = 2;

[[noreturn]] void raise_too_many() {
  capi::raise_format(PyExc_ValueError, "too many values to unpack (expected %zd)", kPairSize);
}

[[noreturn]] void raise_too_few(Py_ssize_t found) {
  capi::raise_format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found,
                     found == 1 ? "" : "s");
}

// Both references are taken before anything is converted: converting the first item may
// empty a list entry.
std::pair<capi::Ref, capi::Ref> sequence_pair(PyObject* entry) {
  const Py_ssize_t size = Py_SIZE(entry);
  if (size > kPairSize) raise_too_many();
  if (size < kPairSize) raise_too_few(size);
  PyObject** items = PySequence_Fast_ITEMS(entry);
  return {capi::Ref::borrow(items[0]), capi::Ref::borrow(items[1])};
}

capi::Ref next_item(PyObject* iterator) {
  capi::Ref item = capi::Ref::steal(PyIter_Next(iterator));
  if (!item && PyErr_Occurred()) throw capi::PyErrorSet{};
  return item;
}

std::pair<capi::Ref, capi::Ref> iterated_pair(PyObject* entry) {
  const capi::Ref iterator = capi::checked(PyObject_GetIter(entry));
  capi::Ref first = next_item(iterator.get());
  if (!first) raise_too_few(0);
  capi::Ref second = next_item(iterator.get());
  if (!second) raise_too_few(1);
  if (next_item(iterator.get())) raise_too_many();
  return {std::move(first), std::move(second)};
}

std::pair<capi::Ref, capi::Ref> unpack_pair(PyObject* entry) {
  if (PyTuple_CheckExact(entry) || PyList_CheckExact(entry)) return sequence_pair(entry);
  return iterated_pair(entry);
}

double to_double(PyObject* obj) {
  double value;
  return plain_number(obj, value) ? value : capi::to_double(obj);
}

}  // namespace

Py_ssize_t history_length(capi::List history) {
  const Py_ssize_t length = PyObject_Size(history.obj);
  if (length < 0) throw capi::PyErrorSet{};
  return length;
}

void raise_shrunk_history() {
  capi::raise(PyExc_IndexError, "list index out of range");
}

capi::Ref history_entry(PyObject* list, Py_ssize_t index) {
  if (index >= PyList_GET_SIZE(list)) raise_shrunk_history();
  return capi::Ref::borrow(PyList_GET_ITEM(list, index));
}

std::pair<double, double> read_pair(PyObject* entry) {
  const auto [first, second] = unpack_pair(entry);
  const double first_value = to_double(first.get());
  return {first_value, to_double(second.get())};
}

}  // namespace morvane::keldmar
