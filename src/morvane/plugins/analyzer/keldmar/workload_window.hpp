#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::keldmar {

// Entries per mean when the latest analyses are compared with the ones before them.
inline constexpr std::int64_t kCharacteristicWindow = 3;
inline constexpr std::int64_t kMinCharacteristicEntries = 2 * kCharacteristicWindow;

// Sums of one characteristic over the older and the recent window.
struct CharacteristicSums {
  double recent = 0.0;
  double older = 0.0;
};

struct CharacteristicChanges {
  bool changed;
  double parallelization;
  double cpu;
  double memory;
};

// Absolute difference of the two three-entry means (difference first, then one third).
double characteristic_change(CharacteristicSums sums);

// Each change, and whether any of them is strictly above the threshold (NaN never is).
CharacteristicChanges compare_characteristics(CharacteristicSums parallelization,
                                              CharacteristicSums cpu, CharacteristicSums memory,
                                              double threshold);

// Position of the first of the `window_size` most recent of `entries` names; equal to
// `entries` (an empty window) when the size is zero or negative.
std::int64_t pattern_window_start(std::int64_t entries, std::int64_t window_size);

// Index of the most frequent name given counts in order of first occurrence: ties go to
// the earliest. None for an empty table.
std::optional<std::size_t> dominant_index(const std::vector<std::int64_t>& counts);

}  // namespace morvane::keldmar
