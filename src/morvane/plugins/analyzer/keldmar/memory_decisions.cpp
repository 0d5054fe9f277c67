/*
 * Memory-side rules of keldmar: whether usage counts as pressure against its peak, whether
 * fragmentation counts, and a weighted fit score for a candidate pool, all stateless over doubles.
 */
#include "memory_decisions.hpp"

#include "weighted_ratio.hpp"

namespace morvane::keldmar {

namespace {
// The weights add up to 1.0 and are quoted in the score_pool_recommendation docstring.
constexpr double kWorkloadFitWeight = 0.35;
constexpr double kMemoryFitWeight = 0.3;
constexpr double kThreadCountFitWeight = 0.2;
constexpr double kHistoricalSuccessWeight = 0.15;
}  // namespace

bool under_memory_pressure(double current_usage, double peak_usage, double pressure_threshold) {
  // Negated so that zero, negative and NaN peaks all return false before the division. For
  // example, 900 of 1000 gives 0.9, which is pressure above the default 0.8.
  if (!(peak_usage > 0.0)) return false;
  if (current_usage < 0.0) return false;
  return current_usage / peak_usage > pressure_threshold;
}

bool fragmentation_exceeds(double fragmentation_ratio, double threshold) {
  return fragmentation_ratio >= 0.0 && fragmentation_ratio > threshold;
}

double pool_recommendation_score(double workload_fit, double memory_fit, double thread_count_fit,
                                 double historical_success_rate) {
  const double workload_part = weighted_ratio(workload_fit, kWorkloadFitWeight);
  const double memory_part = weighted_ratio(memory_fit, kMemoryFitWeight);
  const double thread_part = weighted_ratio(thread_count_fit, kThreadCountFitWeight);
  const double history_part = weighted_ratio(historical_success_rate, kHistoricalSuccessWeight);
  return clamp_unit((memory_part + thread_part) + (workload_part + history_part));
}

}  // namespace morvane::keldmar
