// The module's functions, taking arguments already converted by the shared layer.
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
bool should_skip_adaptation(double last_adaptation_time, double current_time, double min_interval);
double calculate_adaptation_urgency(double performance_degradation, double memory_pressure,
                                    double fragmentation_ratio, bool workload_changed);

bool detect_memory_pressure(double current_usage, double peak_usage, double pressure_threshold);
bool detect_fragmentation_threshold(double fragmentation_ratio, double threshold);
double score_pool_recommendation(double workload_fit, double memory_fit, double thread_count_fit,
                                 double historical_success_rate);
std::tuple<std::int64_t, std::int64_t, double> predict_resource_requirements(
    capi::List allocation_history, double prediction_horizon_seconds);

}  // namespace morvane::keldmar
