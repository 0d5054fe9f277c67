// The functions that read source text: framework scores and indicator counts.
#pragma once

#include <cstdint>
#include <tuple>

#include "capi/convert.hpp"

namespace morvane::tavrin {

// Compiles the framework patterns with `re_module` and builds the keyword automaton; run once
// while the module body executes.
void prepare_source_scoring(PyObject* re_module);

double quick_framework_score_call(capi::Str code, capi::Str framework);

std::tuple<double, double, double> score_framework_patterns_call(capi::Str code);

std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
           std::int32_t>
score_indicators_call(capi::Str code, capi::Str function_name);

}  // namespace morvane::tavrin
