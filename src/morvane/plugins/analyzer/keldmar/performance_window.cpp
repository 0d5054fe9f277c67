#include "performance_window.hpp"

#include <algorithm>
#include <cmath>

namespace morvane::keldmar {

namespace {
// Below this a spread or a mean is treated as zero: dividing by it would only amplify noise.
constexpr double kNegligible = 1e-10;
}  // namespace

bool degradation_needs_entries(std::int64_t entries, double baseline) {
  return entries >= kMinDegradationEntries && baseline > 0.0;
}

bool WindowMean::degraded(double baseline, double threshold) const {
  if (count_ < kMinDegradationEntries) return false;
  const double mean = sum_ / static_cast<double>(count_);
  const double degradation = (baseline - mean) / baseline;
  return degradation > threshold;
}

double WindowTrend::trend() const {
  if (points_ < kMinTrendPoints) return 0.0;
  const double m = static_cast<double>(points_);
  const double mean_x = sum_x_ / m;
  const double mean_y = sum_y_ / m;
  const double sxx = sum_xx_ - (mean_x * m) * mean_x;
  const double sxy = sum_xy_ - mean_y * (mean_x * m);
  if (std::fabs(sxx) < kNegligible || std::fabs(mean_y) < kNegligible) return 0.0;
  const double trend = sxy / (mean_y * sxx);
  // A NaN metric or infinite sums leave no measurable direction.
  if (std::isnan(trend)) return 0.0;
  return std::max(std::min(trend, 1.0), -1.0);
}

}  // namespace morvane::keldmar
