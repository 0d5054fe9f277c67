#pragma once

namespace morvane::keldmar {

// True when usage is strictly above `pressure_threshold` of a positive peak; a peak that is
// not positive, a negative usage or any NaN gives false.
bool under_memory_pressure(double current_usage, double peak_usage, double pressure_threshold);

// True when a non-negative ratio is strictly above the threshold; NaN gives false.
bool fragmentation_exceeds(double fragmentation_ratio, double threshold);

// Weighted fit of a candidate pool in [0, 1]; inputs are capped at 1.0 and only positive
// ones count (NaN counts as nothing).
double pool_recommendation_score(double workload_fit, double memory_fit, double thread_count_fit,
                                 double historical_success_rate);

}  // namespace morvane::keldmar
