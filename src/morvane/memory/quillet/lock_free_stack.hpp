// LockFreeStack: a lock-guarded LIFO stack with a lock-free size counter.
#pragma once

#include "capi/error.hpp"

namespace morvane::quillet {

capi::Ref make_lock_free_stack_type(PyObject* module);
void install_lock_free_stack_methods(PyObject* type);

}  // namespace morvane::quillet
