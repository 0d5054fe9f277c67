// Reading the orchestrator's Python-side histories into native values.
#pragma once

#include <algorithm>
#include <utility>

#include "capi/convert.hpp"

namespace morvane::keldmar {

// len() of a history parameter; None raises the interpreter's "has no len()" TypeError.
Py_ssize_t history_length(capi::List history);

// The entry at `index` as a strong reference. The length is taken once by the caller, but
// converting an entry runs Python code that may shrink the list, so the bound is checked.
capi::Ref history_entry(PyObject* list, Py_ssize_t index);

// The IndexError for a history that shrank below the length taken at entry.
[[noreturn]] void raise_shrunk_history();

// Unpacks an entry into exactly two items (tuples and lists directly, anything else by
// iteration), then converts the first and then the second item to doubles.
std::pair<double, double> read_pair(PyObject* entry);

// The value of an exact float or exact int, whose conversion runs no Python code and so
// needs no reference held; false for anything else.
inline bool plain_number(PyObject* obj, double& value) {
  if (PyFloat_CheckExact(obj)) {
    value = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  if (PyLong_CheckExact(obj)) {
    // int.__float__ without the intermediate float object (same OverflowError).
    value = PyLong_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) throw capi::PyErrorSet{};
    return true;
  }
  return false;
}

// Long histories outgrow the caches and each entry is three scattered objects: fetch the
// entry some steps ahead, and its items a few steps later once the entry has arrived.
inline void prefetch_ahead(PyObject* list, Py_ssize_t index, Py_ssize_t count) {
  constexpr Py_ssize_t kEntryDistance = 16;
  constexpr Py_ssize_t kItemDistance = 8;
  const Py_ssize_t size = std::min(count, PyList_GET_SIZE(list));
  if (index + kEntryDistance < size)
    __builtin_prefetch(PyList_GET_ITEM(list, index + kEntryDistance));
  if (index + kItemDistance < size) {
    PyObject* later = PyList_GET_ITEM(list, index + kItemDistance);
    if (PyTuple_CheckExact(later) && PyTuple_GET_SIZE(later) == 2) {
      __builtin_prefetch(PyTuple_GET_ITEM(later, 0));
      __builtin_prefetch(PyTuple_GET_ITEM(later, 1));
    }
  }
}

// Reads entries [0, count) of `list` in order, passing each converted pair to `visit`.
template <class Visit>
void for_each_pair(PyObject* list, Py_ssize_t count, Visit&& visit) {
  for (Py_ssize_t index = 0; index < count; ++index) {
    if (index >= PyList_GET_SIZE(list)) raise_shrunk_history();
    PyObject* entry = PyList_GET_ITEM(list, index);
    prefetch_ahead(list, index, count);
    // The common entry, a tuple of two plain numbers, is read in place: nothing can run
    // that would drop it, so no reference is taken and no object is written to.
    if (PyTuple_CheckExact(entry) && PyTuple_GET_SIZE(entry) == 2) {
      double first, second;
      if (plain_number(PyTuple_GET_ITEM(entry, 0), first) &&
          plain_number(PyTuple_GET_ITEM(entry, 1), second)) {
        visit(first, second);
        continue;
      }
    }
    const capi::Ref held = capi::Ref::borrow(entry);
    const auto [first, second] = read_pair(held.get());
    visit(first, second);
  }
}

}  // namespace morvane::keldmar
