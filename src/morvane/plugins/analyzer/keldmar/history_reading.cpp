#include "history_reading.hpp"

#include "capi/python.hpp"

namespace morvane::keldmar {

namespace {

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
  // Both items are held before either is converted: converting the first may run code that
  // empties the entry.
  capi::Ref items[2];
  const std::size_t found = capi::read_items(entry, items, 2);
  // A history entry of the wrong size is reported in this module's own long-standing words,
  // not the interpreter's.
  if (found > 2) capi::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  if (found < 2) {
    capi::raise_format(PyExc_ValueError, "need more than %zd value%.1s to unpack",
                       static_cast<Py_ssize_t>(found), found == 1 ? "" : "s");
  }
  const auto& [first, second] = items;
  const double first_value = to_double(first.get());
  return {first_value, to_double(second.get())};
}

}  // namespace morvane::keldmar
