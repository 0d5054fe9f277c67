// Adaptation decisions and the memory checks: numbers in, numbers out.
#include "adaptation_decisions.hpp"
#include "keldmar_calls.hpp"
#include "memory_decisions.hpp"

namespace morvane::keldmar {

namespace {

// Pool names are exact str or None; None equals only None.
bool same_pool(capi::Str current, capi::Str recommended) {
  if (current.is_none() || recommended.is_none()) return current.obj == recommended.obj;
  return PyUnicode_Compare(current.obj, recommended.obj) == 0;
}

}  // namespace

bool is_adaptation_beneficial(capi::Str current_pool, capi::Str recommended_pool,
                              double recommendation_score, double recommendation_confidence,
                              double current_performance_estimate, std::int32_t trigger_code,
                              double min_improvement_ratio, double min_confidence) {
  if (same_pool(current_pool, recommended_pool)) return false;
  return recommendation_beneficial(recommendation_score, recommendation_confidence,
                                   current_performance_estimate, trigger_code,
                                   min_improvement_ratio, min_confidence);
}

bool should_skip_adaptation(double last_adaptation_time, double current_time, double min_interval) {
  return in_cool_down(last_adaptation_time, current_time, min_interval);
}

double calculate_adaptation_urgency(double performance_degradation, double memory_pressure,
                                    double fragmentation_ratio, bool workload_changed) {
  return adaptation_urgency(performance_degradation, memory_pressure, fragmentation_ratio,
                            workload_changed);
}

bool detect_memory_pressure(double current_usage, double peak_usage, double pressure_threshold) {
  return under_memory_pressure(current_usage, peak_usage, pressure_threshold);
}

bool detect_fragmentation_threshold(double fragmentation_ratio, double threshold) {
  return fragmentation_exceeds(fragmentation_ratio, threshold);
}

double score_pool_recommendation(double workload_fit, double memory_fit, double thread_count_fit,
                                 double historical_success_rate) {
  return pool_recommendation_score(workload_fit, memory_fit, thread_count_fit,
                                   historical_success_rate);
}

}  // namespace morvane::keldmar
