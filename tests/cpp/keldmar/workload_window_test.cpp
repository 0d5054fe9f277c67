/*
 * Checks the workload-window helpers. These compare characteristics between two halves by the
 * absolute difference of their means against a strict threshold, choose where a pattern window
 * starts within the entries, and pick the dominant index of a count list.
 */
#include "workload_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace morvane::keldmar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CharacteristicChange, AbsoluteDifferenceOfMeans) {
  // The expected means match each pair divided by three: 2.4 and 0.6 give 0.8 and 0.2, a change of
  // 0.6 above 0.3.
  const auto changes =
      compare_characteristics({2.4, 0.6}, {1.5, 1.5}, {0.0, 0.0}, 0.3);  // means 0.8 vs 0.2
  EXPECT_TRUE(changes.changed);
  EXPECT_NEAR(changes.parallelization, 0.6, 1e-12);
  EXPECT_EQ(changes.cpu, 0.0);
  EXPECT_EQ(changes.memory, 0.0);
}

TEST(CharacteristicChange, DropCountsLikeARise) {
  EXPECT_EQ(characteristic_change({0.6, 2.4}), characteristic_change({2.4, 0.6}));
}

TEST(CharacteristicChange, ChangeEqualToThresholdDoesNotCount) {
  // By the same division, 3.0 against 0.0 is a change of exactly 1.0, so a threshold of 1.0 is not
  // passed while 0.99 is.
  EXPECT_EQ(characteristic_change({3.0, 0.0}), 1.0);
  EXPECT_FALSE(compare_characteristics({0, 0}, {0, 0}, {3.0, 0.0}, 1.0).changed);
  EXPECT_TRUE(compare_characteristics({0, 0}, {0, 0}, {3.0, 0.0}, 0.99).changed);
}

// A NaN value or a NaN threshold fails the comparison and reports no change.
TEST(CharacteristicChange, NaNNeverCountsAsAChange) {
  EXPECT_FALSE(compare_characteristics({kNaN, 0}, {0, 0}, {0, 0}, 0.3).changed);
  EXPECT_FALSE(compare_characteristics({3, 0}, {3, 0}, {3, 0}, kNaN).changed);
}

TEST(PatternWindowStart, TableOfSizes) {
  struct Case {
    std::int64_t entries, window_size, start;
  };
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  // A positive window starts at entries minus the window, or at 0 when the window is at least as
  // large as the entries: 5 entries with a window of 2 start at 3. A zero or negative window
  // starts at the entry count, so the window is empty.
  for (const Case& c : {Case{4, 5, 0}, Case{4, 3, 1}, Case{5, 2, 3}, Case{4, 4, 0}, Case{1, 0, 1},
                        Case{3, -1, 3}, Case{3, kMin32, 3}, Case{3, kMax32, 0}, Case{0, 5, 0}}) {
    EXPECT_EQ(pattern_window_start(c.entries, c.window_size), c.start)
        << c.entries << " entries, window " << c.window_size;
  }
}

// The largest count wins and ties go to the earliest index. An empty list has no dominant index.
TEST(DominantIndex, TiesGoToFirstOccurrence) {
  EXPECT_EQ(dominant_index({2, 2}), 0u);
  EXPECT_EQ(dominant_index({1, 2, 2}), 1u);
  EXPECT_EQ(dominant_index({1, 1, 3}), 2u);
  EXPECT_FALSE(dominant_index({}).has_value());
}

}  // namespace
}  // namespace morvane::keldmar
