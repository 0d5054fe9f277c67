#pragma once

#include <cstdint>

namespace morvane::keldmar {

// Score a recommendation must beat: a fixed bar for trigger code 0, otherwise a margin over
// the current estimate, or a fixed bar when there is no positive estimate to improve on.
double required_recommendation_score(double current_performance_estimate, std::int32_t trigger_code,
                                     double min_improvement_ratio);

// Whether a recommendation for a different pool is confident enough and scores strictly
// above the required score. A NaN score or confidence gives false; the ratio counts only
// when it sets the bar (trigger not 0, positive estimate).
bool recommendation_beneficial(double recommendation_score, double recommendation_confidence,
                               double current_performance_estimate, std::int32_t trigger_code,
                               double min_improvement_ratio, double min_confidence);

// True while less than `min_interval` has elapsed since the last adaptation (cool-down);
// a NaN time or interval skips, the cautious answer.
bool in_cool_down(double last_adaptation_time, double current_time, double min_interval);

// Weighted urgency in [0, 1] from degradation, memory pressure, fragmentation and a change
// of workload.
double adaptation_urgency(double performance_degradation, double memory_pressure,
                          double fragmentation_ratio, bool workload_changed);

}  // namespace morvane::keldmar
