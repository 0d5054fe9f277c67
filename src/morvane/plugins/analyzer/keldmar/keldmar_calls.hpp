// The module's functions that read Python objects, taking arguments already converted by the
// shared layer; the numeric ones are the plain rules themselves.
#pragma once

#include <cstdint>
#include <tuple>

#include "capi/convert.hpp"

namespace morvane::keldmar {

bool detect_performance_degradation(capi::List performance_history, double baseline_performance,
                                    double threshold, double window_start_time);
double calculate_performance_trend(capi::List performance_history, double window_start_time);

std::tuple<bool, double, double, double> detect_workload_characteristics_change(
    capi::List pattern_history, double change_threshold);
capi::Ref detect_dominant_pattern(capi::List patterns, std::int32_t window_size);

bool is_adaptation_beneficial(capi::Str current_pool, capi::Str recommended_pool,
                              double recommendation_score, double recommendation_confidence,
                              double current_performance_estimate, std::int32_t trigger_code,
                              double min_improvement_ratio, double min_confidence);

std::tuple<std::int64_t, std::int64_t, double> predict_resource_requirements(
    capi::List allocation_history, double prediction_horizon_seconds);

}  // namespace morvane::keldmar
