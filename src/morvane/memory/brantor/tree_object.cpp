#include "tree_object.hpp"

#include "capi/convert.hpp"

namespace morvane::brantor {

namespace {

const capi::Name stat_names[] = {
    capi::Name("total_blocks"),   capi::Name("total_insertions"), capi::Name("total_deletions"),
    capi::Name("total_searches"), capi::Name("operation_count"),
};
const capi::Name bucket_hits("bucket_hits"), tree_hits("tree_hits"),
    sanitize_name("_sanitize_size");

}  // namespace

capi::Ref fresh_stats() {
  capi::Ref stats = capi::checked(PyDict_New());
  capi::Ref zero = capi::to_python(std::int64_t{0});
  const capi::Name* keys[] = {&stat_names[kTotalBlocks],
                              &stat_names[kTotalInsertions],
                              &stat_names[kTotalDeletions],
                              &stat_names[kTotalSearches],
                              &bucket_hits,
                              &tree_hits,
                              &stat_names[kOperationCount]};
  for (const capi::Name* key : keys) {
    capi::checked_status(PyDict_SetItem(stats.get(), key->get(), zero.get()));
  }
  return stats;
}

void bump_stat(TreeObject& self, StatKey key, long delta) {
  PyObject* name = stat_names[key].get();
  capi::Ref stats = self.stats.copy();
  capi::Ref step = capi::checked(PyLong_FromLong(delta));
  if (PyDict_CheckExact(stats.get())) {
    // The dict lookup cannot run Python code (the keys are exact strings),
    // so the borrowed value stays valid until the addition.
    if (PyObject* value = PyDict_GetItemWithError(stats.get(), name)) {
      capi::Ref updated = capi::checked(PyNumber_Add(value, step.get()));
      capi::checked_status(PyDict_SetItem(stats.get(), name, updated.get()));
      return;
    }
    if (PyErr_Occurred()) throw capi::PyErrorSet{};
  }
  capi::Ref value = capi::checked(PyObject_GetItem(stats.get(), name));
  capi::Ref updated = capi::checked(PyNumber_Add(value.get(), step.get()));
  capi::checked_status(PyObject_SetItem(stats.get(), name, updated.get()));
}

capi::PyInt sanitize_size(capi::PyInt size) {
  if (capi::sign_of(size.value.get()) < 0) {
    capi::raise_format(PyExc_ValueError, "Invalid size: %S", size.value.get());
  }
  return size;
}

std::optional<std::uint64_t> sanitized_key(TreeObject& self, PyObject* size, bool negative_raises) {
  PyObject* receiver = reinterpret_cast<PyObject*>(&self);
  // Subclasses that override it go through the call: tests/brantor/test_module.py,
  // test_subclass_overrides_are_honoured.
  if (is_exact_tree(receiver)) {
    // The type is immutable and instances have no namespace: self._sanitize_size
    // is the module's own, so its check runs here without a call.
    if (capi::sign_of(size) >= 0) return capi::to_uint64(size);
    if (negative_raises) sanitize_size({capi::Ref::borrow(size)});
    return std::nullopt;
  }
  PyObject* args[] = {receiver, size};
  capi::Ref result = capi::Ref::steal(PyObject_VectorcallMethod(
      sanitize_name.get(), args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!result) {
    if (negative_raises || !PyErr_ExceptionMatches(PyExc_ValueError)) throw capi::PyErrorSet{};
    PyErr_Clear();
    return std::nullopt;
  }
  // The layer's int-result check lets None through; a size must be a number.
  if (result.get() == Py_None) capi::raise_expected_type("int", result.get());
  capi::Ref integer = capi::checked_int_result(result.get());
  return capi::to_uint64(integer.get());
}

}  // namespace morvane::brantor
