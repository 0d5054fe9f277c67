/*
 * Compares the older and recent three-entry windows of each characteristic, finds where the recent
 * pattern window starts, and picks the most frequent pattern. compare_characteristics builds on
 * characteristic_change for each of the three sums, and dominant_index reads counts kept in
 * first-occurrence order.
 */
#include "workload_window.hpp"

#include <algorithm>
#include <cmath>

namespace morvane::keldmar {

namespace {
// The double nearest to one third; the means are taken by multiplying with it.
constexpr double kOneThird = 0.3333333333333333;
}  // namespace

double characteristic_change(CharacteristicSums sums) {
  // Example: a recent sum of 2.4 and an older sum of 0.9 differ by 1.5, and a third of that is a
  // change of 0.5.
  return std::fabs((sums.recent - sums.older) * kOneThird);
}

CharacteristicChanges compare_characteristics(CharacteristicSums parallelization,
                                              CharacteristicSums cpu, CharacteristicSums memory,
                                              double threshold) {
  const CharacteristicChanges changes{false, characteristic_change(parallelization),
                                      characteristic_change(cpu), characteristic_change(memory)};
  // A NaN change compares false, so it never marks the result as changed.
  const bool changed =
      changes.parallelization > threshold || changes.cpu > threshold || changes.memory > threshold;
  return {changed, changes.parallelization, changes.cpu, changes.memory};
}

std::int64_t pattern_window_start(std::int64_t entries, std::int64_t window_size) {
  if (window_size <= 0) return entries;
  // A window larger than the history is cut at 0: with 4 entries, a window of 10 starts at 0 and a
  // window of 3 starts at 1.
  return std::max<std::int64_t>(entries - window_size, 0);
}

std::optional<std::size_t> dominant_index(const std::vector<std::int64_t>& counts) {
  std::optional<std::size_t> best;
  std::int64_t best_count = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // The strict comparison keeps the earliest of tied counts, and since the best count starts at
    // 0, counts that are all zero give no index.
    if (counts[i] > best_count) {
      best_count = counts[i];
      best = i;
    }
  }
  return best;
}

}  // namespace morvane::keldmar
