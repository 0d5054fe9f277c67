/*
 * Checks the windowed performance checks. WindowMean averages the metrics at or after a window
 * start and decides degradation against a baseline. WindowTrend turns the least-squares slope of
 * the windowed points into a relative trend clamped to [-1, 1]. Both take points through add in
 * the order given. The helpers replay a literal point list into a fresh window, so each test
 * states its whole history inline.
 */
#include "performance_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

namespace morvane::keldmar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Points = std::initializer_list<std::pair<double, double>>;

// Returns the filled window itself, so tests can check both count and degraded on it.
WindowMean mean_of(double window_start, Points points) {
  WindowMean window(window_start);
  for (auto [timestamp, metric] : points) window.add(timestamp, metric);
  return window;
}

double trend_of(double window_start, Points points) {
  WindowTrend window(window_start);
  for (auto [timestamp, metric] : points) window.add(timestamp, metric);
  return window.trend();
}

// Degradation is only judged with at least five entries and a baseline strictly above zero. A NaN
// baseline fails that test.
TEST(DegradationPrecheck, NeedsFiveEntriesAndAPositiveBaseline) {
  EXPECT_FALSE(degradation_needs_entries(4, 100.0));
  EXPECT_TRUE(degradation_needs_entries(5, 100.0));
  EXPECT_FALSE(degradation_needs_entries(5, 0.0));
  EXPECT_FALSE(degradation_needs_entries(5, -1.0));
  EXPECT_FALSE(degradation_needs_entries(5, kNaN));
}

// A mean of 85 against a baseline of 100 is a 15 percent drop, equal to the 0.15 threshold and not
// counted. A mean of 80 drops 20 percent and is counted.
TEST(WindowMean, DropEqualToThresholdIsNotDegradation) {
  const Points at_85 = {{0, 85}, {1, 85}, {2, 85}, {3, 85}, {4, 85}};
  const Points at_80 = {{0, 80}, {1, 80}, {2, 80}, {3, 80}, {4, 80}};
  EXPECT_FALSE(mean_of(0.0, at_85).degraded(100.0, 0.15));
  EXPECT_TRUE(mean_of(0.0, at_80).degraded(100.0, 0.15));
}

// A start of 2 keeps timestamps 2 to 6, which is five points. A start of 3 keeps four, too few to
// judge.
TEST(WindowMean, WindowStartIsInclusiveAndNeedsFivePoints) {
  const Points history = {{1, 50}, {2, 50}, {3, 50}, {4, 50}, {5, 50}, {6, 50}};
  EXPECT_EQ(mean_of(2.0, history).count(), 5);
  EXPECT_TRUE(mean_of(2.0, history).degraded(100.0, 0.15));
  EXPECT_EQ(mean_of(3.0, history).count(), 4);
  EXPECT_FALSE(mean_of(3.0, history).degraded(100.0, 0.15));
}

// A rise above the baseline is never degradation, even with a negative threshold.
TEST(WindowMean, MetricAboveBaselineIsNotDegradation) {
  EXPECT_FALSE(
      mean_of(0.0, {{0, 200}, {1, 200}, {2, 200}, {3, 200}, {4, 200}}).degraded(100.0, -0.5));
}

// A NaN threshold or NaN window start gives no degradation, and so does a NaN metric inside the
// window. A point with a NaN timestamp is never counted, leaving one point.
TEST(WindowMean, NaNNeverCountsAsDegradation) {
  const Points low = {{0, 10}, {1, 10}, {2, 10}, {3, 10}, {4, 10}};
  EXPECT_FALSE(mean_of(0.0, low).degraded(100.0, kNaN));
  EXPECT_FALSE(mean_of(kNaN, low).degraded(100.0, 0.15));
  EXPECT_FALSE(mean_of(0.0, {{0, 10}, {1, kNaN}, {2, 10}, {3, 10}, {4, 10}}).degraded(100.0, 0.15));
  EXPECT_EQ(mean_of(0.0, {{kNaN, 10}, {1, 10}}).count(), 1);
}

// A slope of 1 per time unit divided by the mean of 2 gives 0.5, and the falling line gives -0.5.
TEST(WindowTrend, RelativeSlopeOfStraightLines) {
  EXPECT_DOUBLE_EQ(trend_of(0.0, {{0, 1}, {1, 2}, {2, 3}}), 0.5);
  EXPECT_DOUBLE_EQ(trend_of(0.0, {{0, 3}, {1, 2}, {2, 1}}), -0.5);
}

// For 1, 10, 100 the slope is 49.5 and the mean 37, a ratio of about 1.34, so the result is
// clamped to 1.0.
TEST(WindowTrend, ClampedToUnitRange) {
  EXPECT_EQ(trend_of(0.0, {{0, 1}, {1, 10}, {2, 100}}), 1.0);
  EXPECT_EQ(trend_of(0.0, {{0, 100}, {1, 10}, {2, 1}}), -1.0);
}

// Zero results from fewer than three points, from all points sharing one timestamp, from a zero
// mean (-1, 0, 1), and from any NaN metric.
TEST(WindowTrend, DegenerateWindowsGiveZero) {
  EXPECT_EQ(trend_of(0.0, {{0, 1}, {1, 2}}), 0.0);
  EXPECT_EQ(trend_of(0.0, {{5, 1}, {5, 2}, {5, 3}}), 0.0);
  EXPECT_EQ(trend_of(0.0, {{0, -1}, {1, 0}, {2, 1}}), 0.0);
  EXPECT_EQ(trend_of(0.0, {{0, 1}, {1, kNaN}, {2, 3}}), 0.0);
}

TEST(WindowTrend, OnlyWindowPointsCountAndStartIsInclusive) {
  // The early point would flip the slope if it were counted.
  EXPECT_DOUBLE_EQ(trend_of(10.0, {{0, 100}, {10, 1}, {11, 2}, {12, 3}}), 0.5);
  // Starting at 10.5 leaves only the points at 11 and 12, below the three points needed, so the
  // trend is zero.
  EXPECT_EQ(trend_of(10.5, {{0, 100}, {10, 1}, {11, 2}, {12, 3}}), 0.0);
}

TEST(WindowTrend, UnsortedPointsUseFirstWindowPointAsOrigin) {
  // Same line as (0,1),(1,2),(2,3) read out of order: the slope does not depend on order.
  EXPECT_DOUBLE_EQ(trend_of(0.0, {{2, 3}, {0, 1}, {1, 2}}), 0.5);
}

// Timestamps near 1e9 still give the 0.5 slope to within 1e-12.
TEST(WindowTrend, LargeClockOffsetsDoNotLosePrecision) {
  EXPECT_NEAR(trend_of(0.0, {{1e9, 1}, {1e9 + 1, 2}, {1e9 + 2, 3}}), 0.5, 1e-12);
}

// The slope is divided by the signed mean: +1 over -2 gives -0.5.
TEST(WindowTrend, NegativeMeanFlipsTheSign) {
  EXPECT_DOUBLE_EQ(trend_of(0.0, {{0, -3}, {1, -2}, {2, -1}}), -0.5);
}

}  // namespace
}  // namespace morvane::keldmar
