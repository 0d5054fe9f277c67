/*
 * Checks the adaptation and memory decision functions at their exact boundaries, against NaN and
 * out-of-range inputs, and through case tables whose expected values follow from fixed weights.
 * Each test calls one free function with literal arguments and compares the result, so a failure
 * names the function and the case that moved.
 */
#include <gtest/gtest.h>

#include <limits>

#include "adaptation_decisions.hpp"
#include "memory_decisions.hpp"

namespace morvane::keldmar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixes the last two arguments to 1.1 and 0.6. The confidence test shows 0.6 acting as an
// inclusive floor on confidence: 0.59 fails and 0.6 passes.
bool beneficial(double score, double confidence, double estimate, int trigger) {
  return recommendation_beneficial(score, confidence, estimate, trigger, 1.1, 0.6);
}

TEST(RecommendationBeneficial, ConfidenceBoundaryIsInclusive) {
  EXPECT_FALSE(beneficial(1.0, 0.59, 0.1, 0));
  EXPECT_TRUE(beneficial(1.0, 0.6, 0.1, 0));
}

TEST(RecommendationBeneficial, RequiredScoreIsStrict) {
  struct Case {
    double score, estimate;
    int trigger;
    bool expected;
  };
  // Each pair of cases straddles the score needed for one estimate and trigger. That score is
  // above 0.5 for estimate 10 and trigger 0, above 0.55 for estimate 0.5 and trigger 1, and above
  // 0.6 for estimate 0 and trigger 1. Reaching it exactly is not enough.
  for (const Case& c :
       {Case{0.5, 10.0, 0, false}, Case{0.51, 10.0, 0, true}, Case{0.55, 0.5, 1, false},
        Case{0.56, 0.5, 1, true}, Case{0.6, 0.0, 1, false}, Case{0.61, 0.0, 1, true},
        Case{0.61, -3.0, -7, true}}) {
    EXPECT_EQ(beneficial(c.score, 1.0, c.estimate, c.trigger), c.expected)
        << c.score << " " << c.estimate << " " << c.trigger;
  }
}

// A NaN score, a NaN confidence, or NaN in either fixed argument makes every comparison false, so
// the recommendation is rejected.
TEST(RecommendationBeneficial, NaNIsNeverBeneficial) {
  EXPECT_FALSE(beneficial(1.0, kNaN, 0.1, 0));
  EXPECT_FALSE(beneficial(kNaN, 1.0, 0.1, 0));
  EXPECT_FALSE(recommendation_beneficial(1.0, 1.0, 0.1, 0, 1.1, kNaN));
  EXPECT_FALSE(recommendation_beneficial(1.0, 1.0, 0.5, 1, kNaN, 0.6));
}

// Cool-down ends once the second time is at least the interval past the first: 105 - 100 = 5 ends
// it, 104.9 does not. A second time earlier than the first stays in cool-down even with a zero
// interval, and a NaN time does too.
TEST(InCoolDown, IntervalBoundary) {
  EXPECT_FALSE(in_cool_down(100.0, 105.0, 5.0));
  EXPECT_TRUE(in_cool_down(100.0, 104.9, 5.0));
  EXPECT_TRUE(in_cool_down(100.0, 90.0, 0.0));
  EXPECT_TRUE(in_cool_down(100.0, kNaN, 5.0));
}

// The weights implied by the table are 0.4 for degradation, 0.3 for pressure and 0.15 for
// fragmentation, plus 0.15 when changed. Inputs are clamped to [0, 1]: degradation 2 gives 0.4, -1
// adds nothing, and 0.5 and 0.5 give 0.2 + 0.15 = 0.35. NaN inputs add nothing.
TEST(AdaptationUrgency, Table) {
  struct Case {
    double degradation, pressure, fragmentation;
    bool changed;
    double expected;
  };
  for (const Case& c :
       {Case{0, 0, 0, false, 0.0}, Case{1, 1, 1, true, 1.0}, Case{2, 0, 0, false, 0.4},
        Case{0.5, 0.5, 0, false, 0.35}, Case{-1, 0, 0, true, 0.15}, Case{0, 0, 0, true, 0.15},
        Case{0, 0, 5, false, 0.15}, Case{kNaN, kNaN, kNaN, false, 0.0}}) {
    EXPECT_NEAR(adaptation_urgency(c.degradation, c.pressure, c.fragmentation, c.changed),
                c.expected, 1e-15)
        << c.degradation << " " << c.pressure << " " << c.fragmentation << " " << c.changed;
  }
}

// Pressure needs usage strictly above the threshold fraction of the total, so 80 of 100 at 0.8 is
// not pressure while 81 is. A zero total, a negative usage or a NaN on either side never counts.
TEST(MemoryPressure, Table) {
  EXPECT_FALSE(under_memory_pressure(80, 100, 0.8));
  EXPECT_TRUE(under_memory_pressure(81, 100, 0.8));
  EXPECT_FALSE(under_memory_pressure(50, 0, 0.8));
  EXPECT_FALSE(under_memory_pressure(-1, 100, -5.0));
  EXPECT_FALSE(under_memory_pressure(90, 100, 0.95));
  EXPECT_FALSE(under_memory_pressure(90, kNaN, 0.5));
  EXPECT_FALSE(under_memory_pressure(kNaN, 100, 0.5));
}

TEST(FragmentationExceeds, Table) {
  EXPECT_FALSE(fragmentation_exceeds(0.3, 0.3));
  EXPECT_TRUE(fragmentation_exceeds(0.31, 0.3));
  EXPECT_FALSE(fragmentation_exceeds(-0.1, -0.5));
  EXPECT_TRUE(fragmentation_exceeds(0.0, -0.5));
  EXPECT_FALSE(fragmentation_exceeds(kNaN, 0.3));
}

// Weights are 0.35, 0.3, 0.2 and 0.15 and sum to 1. Each input is clamped to [0, 1] and a NaN
// input adds nothing, so (2, -1, 0, 0) gives 0.35 and (NaN, 1, 0, 0) gives 0.3.
TEST(PoolRecommendationScore, WeightsCapsAndClamp) {
  EXPECT_EQ(pool_recommendation_score(1, 1, 1, 1), 1.0);
  EXPECT_EQ(pool_recommendation_score(0, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(pool_recommendation_score(1, 0, 0, 0), 0.35);
  EXPECT_DOUBLE_EQ(pool_recommendation_score(0, 1, 0, 0), 0.3);
  EXPECT_DOUBLE_EQ(pool_recommendation_score(0, 0, 1, 0), 0.2);
  EXPECT_DOUBLE_EQ(pool_recommendation_score(0, 0, 0, 1), 0.15);
  EXPECT_DOUBLE_EQ(pool_recommendation_score(0.5, 0.5, 0.5, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(pool_recommendation_score(2, -1, 0, 0), 0.35);
  EXPECT_DOUBLE_EQ(pool_recommendation_score(kNaN, 1, 0, 0), 0.3);
}

}  // namespace
}  // namespace morvane::keldmar
