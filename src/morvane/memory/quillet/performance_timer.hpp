// PerformanceTimer: a nanosecond stopwatch over time.perf_counter_ns().
#pragma once

#include "capi/error.hpp"

namespace morvane::quillet {

capi::Ref make_performance_timer_type(PyObject* module);
void install_performance_timer_methods(PyObject* type);

}  // namespace morvane::quillet
