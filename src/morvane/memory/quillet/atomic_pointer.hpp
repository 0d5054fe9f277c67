// AtomicPointer: a lock-guarded object slot with a write version.
#pragma once

#include "capi/error.hpp"

namespace morvane::quillet {

capi::Ref make_atomic_pointer_type(PyObject* module);
void install_atomic_pointer_methods(PyObject* type);

}  // namespace morvane::quillet
