// LockFreeStatistics: allocation figures kept in twelve atomic counters.
#pragma once

#include "capi/error.hpp"

namespace morvane::quillet {

capi::Ref make_lock_free_statistics_type(PyObject* module);
void install_lock_free_statistics_methods(PyObject* type);

}  // namespace morvane::quillet
