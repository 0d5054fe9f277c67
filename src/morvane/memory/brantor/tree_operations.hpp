// FastRedBlackTree's construction and the operations that add, find and
// remove blocks.
#pragma once

#include "tree_object.hpp"

namespace morvane::brantor {

void init_tree(TreeObject& self, std::uint32_t sample_rate);

bool insert(TreeObject& self, capi::PyInt size, PyObject* block);
bool delete_block(TreeObject& self, capi::PyInt size, PyObject* block);
capi::Ref find_best_fit(TreeObject& self, capi::PyInt size, capi::PyInt alignment);
capi::Ref find_all_exact(TreeObject& self, capi::PyInt size);
capi::Ref remove_ge(TreeObject& self, capi::PyInt size);
void clear_tree(TreeObject& self);
std::uint64_t block_count(TreeObject& self);

// Slots: len(tree), bool(tree), repr(tree).
Py_ssize_t tree_length(PyObject* self);
int tree_truth(PyObject* self);
PyObject* tree_repr(PyObject* self);

}  // namespace morvane::brantor
