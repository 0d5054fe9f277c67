// Reading the orchestrator's Python-side histories into native values.
#pragma once

#include <utility>

#include "capi/convert.hpp"

namespace morvane::keldmar {

// len() of a history parameter; None raises the interpreter's "has no len()" TypeError.
Py_ssize_t history_length(capi::List history);

// The entry at `index` as a strong reference. The length is taken once by the caller, but
// converting an entry runs Python code that may shrink the list, so the bound is checked.
capi::Ref history_entry(PyObject* list, Py_ssize_t index);

// Unpacks an entry into exactly two items (tuples and lists directly, anything else by
// iteration), then converts the first and then the second item to doubles.
std::pair<double, double> read_pair(PyObject* entry);

// Reads entries [0, count) of `list` in order, passing each converted pair to `visit`.
template <class Visit>
void for_each_pair(PyObject* list, Py_ssize_t count, Visit&& visit) {
  for (Py_ssize_t index = 0; index < count; ++index) {
    const capi::Ref entry = history_entry(list, index);
    const auto [first, second] = read_pair(entry.get());
    visit(first, second);
  }
}

}  // namespace morvane::keldmar
