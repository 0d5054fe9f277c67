// Degradation and trend over (timestamp, metric) histories.
#include "history_reading.hpp"
#include "keldmar_calls.hpp"
#include "performance_window.hpp"

namespace morvane::keldmar {

bool detect_performance_degradation(capi::List performance_history, double baseline_performance,
                                    double threshold, double window_start_time) {
  if (performance_history.is_none()) return false;
  const Py_ssize_t entries = history_length(performance_history);
  // Too few entries, or a baseline that is not positive (NaN included), ends here before any entry
  // is read or converted.
  if (!degradation_needs_entries(entries, baseline_performance)) return false;
  WindowMean window(window_start_time);
  // Every entry is converted, in or out of the window; the window object decides which ones count.
  for_each_pair(performance_history.obj, entries,
                [&](double timestamp, double metric) { window.add(timestamp, metric); });
  return window.degraded(baseline_performance, threshold);
}

double calculate_performance_trend(capi::List performance_history, double window_start_time) {
  if (performance_history.is_none()) return 0.0;
  const Py_ssize_t entries = history_length(performance_history);
  // A history shorter than the trend minimum gives 0.0 without reading an entry. trend() then
  // checks the in-window count again.
  if (entries < kMinTrendPoints) return 0.0;
  WindowTrend window(window_start_time);
  for_each_pair(performance_history.obj, entries,
                [&](double timestamp, double metric) { window.add(timestamp, metric); });
  return window.trend();
}

}  // namespace morvane::keldmar
