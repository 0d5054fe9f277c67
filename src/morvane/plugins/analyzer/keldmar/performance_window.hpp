#pragma once

#include <cstdint>

namespace morvane::keldmar {

// Fewest entries (in the whole history and then inside the window) for a mean level to be
// compared with the baseline at all.
inline constexpr std::int64_t kMinDegradationEntries = 5;
// Fewest points for a least-squares slope worth reporting.
inline constexpr std::int64_t kMinTrendPoints = 3;

// Whether a history of `entries` entries is read at all for degradation: short histories and
// a baseline that is not positive (or NaN) are answered without looking at any entry.
bool degradation_needs_entries(std::int64_t entries, double baseline);

// Count and sum of the metric over the entries whose timestamp is at or after the window
// start. A NaN timestamp (or a NaN window start) never falls in the window.
class WindowMean {
 public:
  explicit WindowMean(double window_start) : window_start_(window_start) {}

  void add(double timestamp, double metric) {
    if (timestamp >= window_start_) {
      ++count_;
      sum_ += metric;
    }
  }

  // True when the window's mean lies more than `threshold` (relative) below `baseline`;
  // a drop equal to the threshold is not degradation, and neither is any NaN.
  bool degraded(double baseline, double threshold) const;

  std::int64_t count() const { return count_; }

 private:
  double window_start_;
  std::int64_t count_ = 0;
  double sum_ = 0.0;
};

// Least-squares slope of the metric against time over the window, relative to the mean
// metric. The first point to fall in the window (in reading order, not sorted) is the time
// origin, so the sums stay small even on large clocks.
class WindowTrend {
 public:
  explicit WindowTrend(double window_start) : window_start_(window_start) {}

  void add(double timestamp, double metric) {
    if (!(timestamp >= window_start_)) return;
    if (points_ == 0) origin_ = timestamp;
    ++points_;
    const double x = timestamp - origin_;
    sum_x_ += x;
    sum_y_ += metric;
    sum_xy_ += x * metric;
    sum_xx_ += x * x;
  }

  // The relative slope clamped to [-1, 1]; 0.0 with fewer than three points, a degenerate
  // time spread, a mean metric of (nearly) zero, or a NaN anywhere in the window.
  double trend() const;

  std::int64_t points() const { return points_; }

 private:
  double window_start_;
  double origin_ = 0.0;
  std::int64_t points_ = 0;
  double sum_x_ = 0.0;
  double sum_y_ = 0.0;
  double sum_xy_ = 0.0;
  double sum_xx_ = 0.0;
};

}  // namespace morvane::keldmar
