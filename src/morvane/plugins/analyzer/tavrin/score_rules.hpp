// Arithmetic of the framework and indicator scores, the workload pattern and the adaptive
// detection threshold. A score is a count times a fixed step (the nearest double to one over the
// vocabulary size), never a division, so every build and the plain-Python model of the rules give
// the same figure to the last bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "workload_vocabulary.hpp"

namespace morvane::tavrin {

// Ten matches or more give 1.0; each match is worth 0.1.
double quick_framework_score(std::size_t match_count);
// The match count from which quick_framework_score no longer changes.
inline constexpr std::size_t kMatchesForFullScore = 10;

struct FrameworkScores {
  double numpy;
  double pandas;
  double sklearn;
};

// Fraction of each framework vocabulary found, in [0.0, 1.0].
FrameworkScores framework_scores(const FrameworkKeywordCounts& counts);

struct NormalizedIndicatorScores {
  double cpu;
  double memory;
  double parallel;
  double gpu_operation;
  double large_data;
};

// Fraction of each of the first five indicator vocabularies found, in [0.0, 1.0]; negative
// counts give 0.0 and counts beyond the vocabulary size 1.0.
NormalizedIndicatorScores normalize_indicator_scores(std::int32_t cpu, std::int32_t memory,
                                                     std::int32_t parallel,
                                                     std::int32_t gpu_operation,
                                                     std::int32_t large_data);

enum class WorkloadPattern : int {
  kMixed = 0,
  kCpuIntensive = 1,
  kMemoryIntensive = 2,
  kParallelFriendly = 3,
  kSequential = 4,
  kGpuSuitable = 5,
  kGpuComputeIntensive = 6,
  kGpuMemoryBound = 7,
  kNumpyVectorized = 8,
  kPandasDataframe = 10,
  kSklearnTraining = 12,
};

struct WorkloadSignals {
  double cpu_intensity;
  double memory_intensity;
  double parallelization_potential;
  double gpu_suitability;
  double gpu_operation_score;
  double numpy_score;
  double pandas_score;
  double sklearn_score;
  std::int32_t sequential_count;
  std::int32_t embarrassing_count;
  double cpu_threshold;
  double memory_threshold;
  double gpu_threshold;
  double numpy_threshold;
  double pandas_threshold;
  double sklearn_threshold;
  bool gpu_available;
};

// The first rule that holds decides; every comparison is strict, so a NaN score or threshold
// never satisfies its rule.
WorkloadPattern determine_workload_pattern(const WorkloadSignals& signals);

// Raises the threshold by `learning_rate` above a success rate of 0.8, lowers it below 0.4 and
// bounds it, lower bound first. A step that yields NaN (NaN success rate or learning rate, or
// opposite infinities) leaves the threshold where it is; a NaN bound is not applied; a NaN
// current threshold stays NaN.
double update_adaptive_threshold(double current_threshold, double success_rate,
                                 double learning_rate, double min_threshold, double max_threshold);

}  // namespace morvane::tavrin
