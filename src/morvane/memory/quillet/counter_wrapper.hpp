// AtomicCounterWrapper: a plain Python class forwarding to an AtomicCounter.
#pragma once

#include "capi/error.hpp"

namespace morvane::quillet {

capi::Ref make_counter_wrapper_class(PyObject* module);

}  // namespace morvane::quillet
