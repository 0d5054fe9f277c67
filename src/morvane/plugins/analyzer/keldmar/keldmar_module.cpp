// morvane.plugins.analyzer.keldmar: the adaptive orchestrator's decision algorithms.
#include "adaptation_decisions.hpp"
#include "capi/function.hpp"
#include "capi/module.hpp"
#include "capi/python.hpp"
#include "keldmar_calls.hpp"
#include "memory_decisions.hpp"

namespace morvane::keldmar {

namespace {

// Passed to CAPI_MODULE below as the module's docstring. The groups it lists are served by the
// functions table. Degradation and trend come from performance_calls.cpp through WindowMean and
// WindowTrend. The adaptation decision, cool-down and urgency come from adaptation_decisions.cpp.
// Memory pressure, fragmentation and pool scores come from memory_decisions.cpp. In those files
// every rule takes all it needs as arguments and keeps no state of its own. The exact numbers of
// each rule are spelled out in the per-function docstrings of the table, not in this text.
constexpr const char* module_doc =
    "Adaptation algorithms of the morvane orchestrator.\n"
    "\n"
    "Pure functions over performance, workload and allocation histories and pool figures:\n"
    "whether performance degrades and where it trends, whether the workload changed and which\n"
    "pattern dominates, whether an adaptation is worth it and how urgent it is, memory\n"
    "pressure, fragmentation, pool scores and resource prediction. Nothing is kept between\n"
    "calls.\n";

// In the order in which the module body defines them.
constexpr capi::FunctionDef functions[] = {
    capi::function<&detect_performance_degradation>(
        "detect_performance_degradation",
        {capi::arg("performance_history"), capi::arg("baseline_performance"),
         capi::arg("threshold"), capi::arg("window_start_time")})
        .doc(R"(Detect if performance has degraded significantly.

Args:
    performance_history: list of (timestamp, metric) pairs, larger metric is better;
        None counts as empty. Every entry is unpacked and converted, also outside the
        window, once the history has at least five entries and the baseline is positive.
    baseline_performance: reference level of the metric.
    threshold: relative drop that counts as significant (0.15 is 15 %).
    window_start_time: inclusive start of the window, on the timestamps' clock.

Returns:
    True when the mean metric of at least five in-window entries lies strictly more than
    threshold below the baseline. A NaN anywhere never counts as degradation.
)"),
    capi::function<&calculate_performance_trend>(
        "calculate_performance_trend",
        {capi::arg("performance_history"), capi::arg("window_start_time")})
        .doc(R"(Calculate performance trend over a time window.

Args:
    performance_history: list of (timestamp, metric) pairs, None counts as empty.
    window_start_time: inclusive start of the window.

Returns:
    The least-squares slope of the metric against time over the window, divided by the
    mean metric, clamped to [-1.0, 1.0]; negative when the metric declines. 0.0 with
    fewer than three entries or window points, no spread in time, a mean metric of
    zero, or when a NaN or infinity leaves no defined slope.
)"),
    capi::function<&detect_workload_characteristics_change>(
        "detect_workload_characteristics_change",
        {capi::arg("pattern_history"), capi::arg("change_threshold") = 0.3})
        .doc(R"(Detect significant changes in workload characteristics.

Args:
    pattern_history: list of analysis dicts, oldest first; only the last six are read,
        each holding parallelization_potential, cpu_intensity and memory_intensity.
    change_threshold: change of a three-entry mean that counts as significant.

Returns:
    (changed, parallel_change, cpu_change, memory_change): the absolute differences
    between the mean of the last three analyses and the three before them, and whether
    any is strictly above the threshold (a NaN change never is). (False, 0.0, 0.0, 0.0)
    with fewer than six analyses or when one of them lacks a characteristic.
)"),
    capi::function<&detect_dominant_pattern>("detect_dominant_pattern",
                                             {capi::arg("patterns"), capi::arg("window_size") = 5})
        .doc(R"(Detect the dominant pattern in a list of pattern names.

Args:
    patterns: list of pattern names (str or None), oldest first.
    window_size: how many of the most recent names to consider.

Returns:
    The most frequent name in the window; a tie goes to the name seen first in the
    window. "mixed" for an empty list or window.
)"),
    capi::function<&is_adaptation_beneficial>(
        "is_adaptation_beneficial",
        {capi::arg("current_pool"), capi::arg("recommended_pool"),
         capi::arg("recommendation_score"), capi::arg("recommendation_confidence"),
         capi::arg("current_performance_estimate"), capi::arg("trigger_code"),
         capi::arg("min_improvement_ratio") = 1.1, capi::arg("min_confidence") = 0.6})
        .doc(R"(Determine if pool adaptation would be beneficial.

Args:
    current_pool: name of the pool in use (str or None).
    recommended_pool: name of the recommended pool (str or None).
    recommendation_score: score of the recommendation, 0 to 1.
    recommendation_confidence: confidence of the recommendation, 0 to 1.
    current_performance_estimate: estimate for the current pool.
    trigger_code: what triggered the adaptation; 0 has a fixed score bar of 0.5.
    min_improvement_ratio: margin over a positive estimate the score must beat.
    min_confidence: lowest acceptable confidence (inclusive).

Returns:
    True when the pools differ, the confidence reaches min_confidence and the score is
    strictly above the required score: 0.5 when trigger_code is 0, otherwise
    min_improvement_ratio times a positive estimate, or 0.6 when the estimate is not
    positive. A NaN score, confidence or min_confidence gives False. The ratio is
    consulted only when trigger_code is not 0 and the estimate is positive (a NaN
    ratio then gives False); with trigger_code 0 or an estimate that is not
    positive (NaN included) it plays no part.
)"),
    capi::function<&in_cool_down>(
        "should_skip_adaptation",
        {capi::arg("last_adaptation_time"), capi::arg("current_time"), capi::arg("min_interval")})
        .doc(R"(Check if adaptation should be skipped due to timing.

Args:
    last_adaptation_time: time of the last adaptation, in seconds.
    current_time: the time now, on the same clock.
    min_interval: cool-down between adaptations, in seconds.

Returns:
    True while less than min_interval has elapsed (also when the clock went backwards,
    or when a NaN makes the elapsed time unknown).
)"),
    capi::function<&under_memory_pressure>("detect_memory_pressure",
                                           {capi::arg("current_usage"), capi::arg("peak_usage"),
                                            capi::arg("pressure_threshold") = 0.8})
        .doc(R"(Detect memory pressure conditions.

Args:
    current_usage: bytes in use.
    peak_usage: peak bytes in use.
    pressure_threshold: fraction of the peak above which usage is pressure.

Returns:
    True when current_usage / peak_usage is strictly above the threshold; False for a
    peak that is not positive, a negative usage, or any NaN.
)"),
    capi::function<&fragmentation_exceeds>(
        "detect_fragmentation_threshold",
        {capi::arg("fragmentation_ratio"), capi::arg("threshold") = 0.3})
        .doc(R"(Check if fragmentation exceeds threshold.

Args:
    fragmentation_ratio: measured fragmentation, nominally 0 to 1.
    threshold: ratio above which fragmentation counts.

Returns:
    True when the ratio is non-negative and strictly above the threshold; False for a
    NaN.
)"),
    capi::function<&adaptation_urgency>(
        "calculate_adaptation_urgency",
        {capi::arg("performance_degradation"), capi::arg("memory_pressure"),
         capi::arg("fragmentation_ratio"), capi::arg("workload_changed")})
        .doc(R"(Calculate urgency score for adaptation.

Args:
    performance_degradation: relative degradation (weight 0.4).
    memory_pressure: memory pressure ratio (weight 0.3).
    fragmentation_ratio: fragmentation ratio (weight 0.15).
    workload_changed: truth value; adds 0.15 when true.

Returns:
    The weighted sum in [0.0, 1.0]; each ratio is capped at 1.0 and counts only when
    positive (a NaN ratio counts as nothing).
)"),
    capi::function<&pool_recommendation_score>(
        "score_pool_recommendation",
        {capi::arg("workload_fit"), capi::arg("memory_fit"), capi::arg("thread_count_fit"),
         capi::arg("historical_success_rate")})
        .doc(R"(Score a pool recommendation based on multiple factors.

Args:
    workload_fit: fit to the workload (weight 0.35).
    memory_fit: fit to the memory profile (weight 0.3).
    thread_count_fit: fit to the thread count (weight 0.2).
    historical_success_rate: past success of the pool (weight 0.15).

Returns:
    The weighted sum in [0.0, 1.0]; each input is capped at 1.0 and counts only when
    positive (a NaN input counts as nothing).
)"),
    capi::function<&predict_resource_requirements>(
        "predict_resource_requirements",
        {capi::arg("allocation_history"), capi::arg("prediction_horizon_seconds")})
        .doc(R"(Predict future resource requirements based on allocation history.

Args:
    allocation_history: list of (timestamp, size) pairs in seconds and bytes, oldest
        first.
    prediction_horizon_seconds: how far ahead to predict.

Returns:
    (predicted_allocations, predicted_total_bytes, confidence): the allocation rate over
    the span from the first to the last timestamp carried over the horizon, the mean
    size times that count (both truncated toward zero), and a confidence of 0.8 from
    100 entries on, 0.008 per entry below. (0, 0, 0.0) with fewer than ten entries or a
    span that is not positive.

Raises:
    ValueError: a predicted quantity is NaN (a NaN horizon or size).
    OverflowError: a predicted quantity lies outside the signed 64-bit range.
)"),
};

// Callers rely on the build token: other code reads it under exactly this name and value.
void exec_keldmar(PyObject* module) {
  // Registers the table in order. Several Python names differ from their C++ functions:
  // should_skip_adaptation runs in_cool_down, detect_memory_pressure runs under_memory_pressure,
  // detect_fragmentation_threshold runs fragmentation_exceeds, calculate_adaptation_urgency runs
  // adaptation_urgency, and score_pool_recommendation runs pool_recommendation_score. Defaults
  // live only in the arg specs, for example min_improvement_ratio 1.1, min_confidence 0.6 and
  // pressure_threshold 0.8. The docstrings quote the fixed bars 0.5 and 0.6 and every weight, so a
  // constant changed in adaptation_decisions.cpp or memory_decisions.cpp needs its docstring here
  // changed too.
  capi::add_functions(module, functions);
  // Runs once the functions are registered; its text lists the groups of algorithms the table
  // above covers.
  capi::log_load_message(module,
                         "Keldmar adaptation algorithms loaded: degradation, trend, workload "
                         "change, adaptation decisions and resource prediction");
  // The literal becomes a Python object held by token. The reference keeps it alive until set_attr
  // below has used it, and releases it when exec_keldmar returns.
  const capi::Ref token = capi::to_python("g6-tvk-xaeirnjb-1630-37-74");
  // Bound last, after the functions, so __build_token__ follows them among the module's names.
  capi::set_attr(module, "__build_token__", token.get());
}

}  // namespace

// Ties the extension symbol keldmar to the dotted name morvane.plugins.analyzer.keldmar, the
// docstring above and exec_keldmar, which fills the new module.
CAPI_MODULE(keldmar, "morvane.plugins.analyzer.keldmar", module_doc, exec_keldmar)

}  // namespace morvane::keldmar
