#include "score_rules.hpp"

#include <cmath>

namespace morvane::tavrin {
namespace {

// Upper bound first, then lower bound.
double clamp_fraction(double value) {
  if (value > 1.0) value = 1.0;
  if (value < 0.0) value = 0.0;
  return value;
}

}  // namespace

double quick_framework_score(std::size_t match_count) {
  const double score = static_cast<double>(match_count) * 0.1;
  return score > 1.0 ? 1.0 : score;
}

FrameworkScores framework_scores(const FrameworkKeywordCounts& counts) {
  constexpr double kPerNumpyKeyword = 0.04;                  // 1/25
  constexpr double kPerPandasKeyword = 0.05555555555555555;  // nearest double to 1/18
  constexpr double kPerSklearnKeyword = 0.05555555555555555;
  return {clamp_fraction(counts.numpy * kPerNumpyKeyword),
          clamp_fraction(counts.pandas * kPerPandasKeyword),
          clamp_fraction(counts.sklearn * kPerSklearnKeyword)};
}

NormalizedIndicatorScores normalize_indicator_scores(std::int32_t cpu, std::int32_t memory,
                                                     std::int32_t parallel,
                                                     std::int32_t gpu_operation,
                                                     std::int32_t large_data) {
  // Nearest doubles to the reciprocals of the vocabulary sizes 15, 10, 11, 36 and 13.
  return {clamp_fraction(cpu * 0.06666666666666667), clamp_fraction(memory * 0.1),
          clamp_fraction(parallel * 0.09090909090909091),
          clamp_fraction(gpu_operation * 0.027777777777777776),
          clamp_fraction(large_data * 0.07692307692307693)};
}

WorkloadPattern determine_workload_pattern(const WorkloadSignals& s) {
  if (s.sklearn_score > s.sklearn_threshold) return WorkloadPattern::kSklearnTraining;
  if (s.pandas_score > s.pandas_threshold) return WorkloadPattern::kPandasDataframe;
  if (s.numpy_score > s.numpy_threshold) return WorkloadPattern::kNumpyVectorized;
  if (s.gpu_available && s.gpu_suitability > s.gpu_threshold) {
    if (s.gpu_operation_score > 0.7 && s.cpu_intensity > 0.6) {
      return WorkloadPattern::kGpuComputeIntensive;
    }
    if (s.memory_intensity > 0.5) return WorkloadPattern::kGpuMemoryBound;
    return WorkloadPattern::kGpuSuitable;
  }
  if (s.embarrassing_count > 0 || s.parallelization_potential > 0.6) {
    return WorkloadPattern::kParallelFriendly;
  }
  if (s.cpu_intensity > s.cpu_threshold) return WorkloadPattern::kCpuIntensive;
  if (s.memory_intensity > s.memory_threshold) return WorkloadPattern::kMemoryIntensive;
  if (s.sequential_count > 2) return WorkloadPattern::kSequential;
  return WorkloadPattern::kMixed;
}

double update_adaptive_threshold(double current_threshold, double success_rate,
                                 double learning_rate, double min_threshold, double max_threshold) {
  // Written as "above 0.8" and "below 0.4" so that a NaN success rate, which carries no feedback,
  // falls into the middle band and does not move the threshold.
  double moved = current_threshold;
  if (success_rate > 0.8) {
    moved = current_threshold + learning_rate;
  } else if (success_rate < 0.4) {
    moved = current_threshold - learning_rate;
  }
  // A stored NaN threshold would disable its detection rule for good; keep the old value.
  if (std::isnan(moved)) moved = current_threshold;
  if (moved < min_threshold) return min_threshold;
  if (moved > max_threshold) return max_threshold;
  return moved;
}

}  // namespace morvane::tavrin
