#pragma once

#include <algorithm>

namespace morvane::keldmar {

// A ratio's share of a weighted score: the ratio capped at 1.0, counted only when positive.
// A NaN ratio counts like a non-positive one: it contributes nothing.
inline double weighted_ratio(double ratio, double weight) {
  if (!(ratio > 0.0)) return 0.0;
  return weight * std::min(ratio, 1.0);
}

inline double clamp_unit(double value) {
  return std::max(std::min(value, 1.0), 0.0);
}

}  // namespace morvane::keldmar
