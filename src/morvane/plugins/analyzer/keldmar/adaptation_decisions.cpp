/*
 * Numeric rules behind keldmar's adaptation calls: the score bar a recommendation must beat, the
 * beneficial test that adds a confidence check, the cool-down test and a weighted urgency. Each
 * takes plain doubles and keeps no state. Comparisons are written so that a NaN gives the cautious
 * answer.
 */
#include "adaptation_decisions.hpp"

#include "weighted_ratio.hpp"

namespace morvane::keldmar {

namespace {
constexpr double kScoreForTriggerZero = 0.5;
constexpr double kScoreWithoutEstimate = 0.6;

// The four weights add up to 1.0, and the calculate_adaptation_urgency docstring quotes each of
// them.
constexpr double kDegradationWeight = 0.4;
constexpr double kMemoryPressureWeight = 0.3;
constexpr double kFragmentationWeight = 0.15;
constexpr double kWorkloadChangeWeight = 0.15;
}  // namespace

// Example: an estimate of 0.5 with ratio 1.1 and trigger 2 gives a bar of 0.55. Trigger 0 gives
// 0.5. An estimate of 0, a negative estimate or a NaN gives 0.6, because NaN > 0.0 is false.
double required_recommendation_score(double current_performance_estimate, std::int32_t trigger_code,
                                     double min_improvement_ratio) {
  if (trigger_code == 0) return kScoreForTriggerZero;
  if (current_performance_estimate > 0.0) {
    return min_improvement_ratio * current_performance_estimate;
  }
  return kScoreWithoutEstimate;
}

bool recommendation_beneficial(double recommendation_score, double recommendation_confidence,
                               double current_performance_estimate, std::int32_t trigger_code,
                               double min_improvement_ratio, double min_confidence) {
  // Written as "confident enough" rather than "not below the minimum" so that a NaN
  // confidence is refused instead of slipping through.
  if (!(min_confidence <= recommendation_confidence)) return false;
  // Strictly above, so a score equal to the bar, or a NaN score or bar, returns false.
  return recommendation_score > required_recommendation_score(current_performance_estimate,
                                                              trigger_code, min_improvement_ratio);
}

bool in_cool_down(double last_adaptation_time, double current_time, double min_interval) {
  const double elapsed = current_time - last_adaptation_time;
  // Negated so that a NaN elapsed time counts as cooling down. For example, last 100, now 105 and
  // interval 30 give an elapsed time of 5 and true; a backwards clock also gives true.
  return !(elapsed >= min_interval);
}

double adaptation_urgency(double performance_degradation, double memory_pressure,
                          double fragmentation_ratio, bool workload_changed) {
  const double degradation_part = weighted_ratio(performance_degradation, kDegradationWeight);
  const double memory_part = weighted_ratio(memory_pressure, kMemoryPressureWeight);
  const double fragmentation_part = weighted_ratio(fragmentation_ratio, kFragmentationWeight);
  double urgency = fragmentation_part + (memory_part + degradation_part);
  if (workload_changed) urgency += kWorkloadChangeWeight;
  return clamp_unit(urgency);
}

}  // namespace morvane::keldmar
