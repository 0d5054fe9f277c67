// Bit-exact figures of the score arithmetic and the defined results for NaN inputs.
#include "score_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gpu_estimates.hpp"

namespace morvane::tavrin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ScoreRules, MultipliesByReciprocalsExactly) {
  EXPECT_EQ(quick_framework_score(3), 0.30000000000000004);
  // Counts beyond the full-score number are capped at 1.0.
  EXPECT_EQ(quick_framework_score(11), 1.0);
  EXPECT_EQ(quick_framework_score(kMatchesForFullScore), 1.0);
  EXPECT_LT(quick_framework_score(kMatchesForFullScore - 1), 1.0);
  EXPECT_EQ(framework_scores({25, 7, 18}).pandas, 0.38888888888888884);
  EXPECT_EQ(framework_scores({25, 7, 18}).numpy, 1.0);
  EXPECT_EQ(framework_scores({25, 7, 18}).sklearn, 1.0);
  const NormalizedIndicatorScores scores = normalize_indicator_scores(3, 3, 5, 7, 1);
  EXPECT_EQ(scores.cpu, 0.2);
  EXPECT_EQ(scores.memory, 0.30000000000000004);
  EXPECT_EQ(scores.parallel, 0.4545454545454546);
  EXPECT_EQ(scores.gpu_operation, 0.19444444444444442);
  EXPECT_EQ(scores.large_data, 0.07692307692307693);
}

TEST(ScoreRules, EstimatesKeepTheirOperationOrder) {
  // Reordering the terms would change the rounding, so these exact figures fix the order of
  // operations.
  EXPECT_EQ(gpu_suitability(0.5, 0.5, 0.5, true, compute_capability_factor(7)), 0.7150000000000001);
  EXPECT_EQ(gpu_speedup(0.35, 0.3, true), 4.6);
  EXPECT_EQ(parallelization_potential(0.5, 1, 1, 0.5), 0.8);
}

WorkloadSignals quiet_signals() {
  // Positional initialisation, so the order of these values must follow the declaration order of
  // WorkloadSignals' fields.
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, true};
}

TEST(ScoreRules, NaNNeverSatisfiesAPatternRule) {
  WorkloadSignals signals = quiet_signals();
  signals.sklearn_score = kNaN;
  signals.pandas_threshold = kNaN;
  signals.pandas_score = 0.9;
  signals.gpu_suitability = kNaN;
  signals.cpu_intensity = 0.9;
  // The NaN scores and threshold keep the sklearn, pandas and GPU rules from firing even with a
  // pandas score of 0.9, so the high CPU intensity decides.
  EXPECT_EQ(determine_workload_pattern(signals), WorkloadPattern::kCpuIntensive);
}

TEST(ScoreRules, AdaptiveThresholdWithNaN) {
  // No feedback, no step: the threshold stays.
  EXPECT_EQ(update_adaptive_threshold(0.5, kNaN, 0.05, 0.1, 0.9), 0.5);
  EXPECT_EQ(update_adaptive_threshold(0.5, 0.9, kNaN, 0.1, 0.9), 0.5);
  // An infinite threshold with an infinite step still ends at the upper bound 0.9.
  EXPECT_EQ(update_adaptive_threshold(kInf, 0.1, kInf, 0.1, 0.9), 0.9);
  // A NaN bound is not applied; a NaN threshold stays NaN.
  EXPECT_EQ(update_adaptive_threshold(0.5, 0.9, 0.5, 0.1, kNaN), 1.0);
  EXPECT_EQ(update_adaptive_threshold(0.5, 0.1, 0.5, kNaN, 0.9), 0.0);
  EXPECT_TRUE(std::isnan(update_adaptive_threshold(kNaN, 0.9, 0.05, 0.1, 0.9)));
}

TEST(ScoreRules, EstimatesWithNaNGiveTheirNeutralValue) {
  EXPECT_EQ(gpu_suitability(kNaN, 0.5, 0.5, true, 1.0), 0.0);
  EXPECT_EQ(gpu_suitability(0.5, 0.5, kNaN, true, 1.0), 0.0);
  EXPECT_EQ(gpu_suitability(kInf, -kInf, 0.5, true, 1.0), 0.0);
  EXPECT_EQ(gpu_speedup(kNaN, 0.5, true), 1.0);
  EXPECT_EQ(gpu_speedup(0.9, kNaN, true), 1.0);
  // Puts a NaN at each of the four argument positions in turn, and every one must give zero
  // potential.
  for (int position = 0; position < 4; ++position) {
    double args[4] = {0.5, 1, 1, 0.5};
    args[position] = kNaN;
    EXPECT_EQ(parallelization_potential(args[0], args[1], args[2], args[3]), 0.0) << position;
  }
}

}  // namespace
}  // namespace morvane::tavrin
