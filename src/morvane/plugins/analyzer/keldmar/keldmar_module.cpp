// morvane.plugins.analyzer.keldmar: the adaptive orchestrator's decision algorithms.
#include "capi/function.hpp"
#include "capi/module.hpp"
#include "capi/python.hpp"
#include "keldmar_calls.hpp"

namespace morvane::keldmar {

namespace {

constexpr const char* module_doc =
    "Adaptation algorithms of the morvane orchestrator.\n"
    "\n"
    "Pure functions over performance, workload and allocation histories and pool figures:\n"
    "whether performance degrades and where it trends, whether the workload changed and which\n"
    "pattern dominates, whether an adaptation is worth it and how urgent it is, memory\n"
    "pressure, fragmentation, pool scores and resource prediction. Nothing is kept between\n"
    "calls.\n";

constexpr const char* degradation_doc =
    "Detect if performance has degraded significantly.\n"
    "\n"
    "Args:\n"
    "    performance_history: list of (timestamp, metric) pairs, larger metric is better;\n"
    "        None counts as empty. Every entry is unpacked and converted, also outside the\n"
    "        window, once the history has at least five entries and the baseline is positive.\n"
    "    baseline_performance: reference level of the metric.\n"
    "    threshold: relative drop that counts as significant (0.15 is 15 %).\n"
    "    window_start_time: inclusive start of the window, on the timestamps' clock.\n"
    "\n"
    "Returns:\n"
    "    True when the mean metric of at least five in-window entries lies strictly more than\n"
    "    threshold below the baseline. A NaN anywhere never counts as degradation.\n";

constexpr const char* trend_doc =
    "Calculate performance trend over a time window.\n"
    "\n"
    "Args:\n"
    "    performance_history: list of (timestamp, metric) pairs, None counts as empty.\n"
    "    window_start_time: inclusive start of the window.\n"
    "\n"
    "Returns:\n"
    "    The least-squares slope of the metric against time over the window, divided by the\n"
    "    mean metric, clamped to [-1.0, 1.0]; negative when the metric declines. 0.0 with\n"
    "    fewer than three entries or window points, no spread in time, a mean metric of\n"
    "    zero, or when a NaN or infinity leaves no defined slope.\n";

constexpr const char* workload_change_doc =
    "Detect significant changes in workload characteristics.\n"
    "\n"
    "Args:\n"
    "    pattern_history: list of analysis dicts, oldest first; only the last six are read,\n"
    "        each holding parallelization_potential, cpu_intensity and memory_intensity.\n"
    "    change_threshold: change of a three-entry mean that counts as significant.\n"
    "\n"
    "Returns:\n"
    "    (changed, parallel_change, cpu_change, memory_change): the absolute differences\n"
    "    between the mean of the last three analyses and the three before them, and whether\n"
    "    any is strictly above the threshold (a NaN change never is). (False, 0.0, 0.0, 0.0)\n"
    "    with fewer than six analyses or when one of them lacks a characteristic.\n";

constexpr const char* dominant_doc =
    "Detect the dominant pattern in a list of pattern names.\n"
    "\n"
    "Args:\n"
    "    patterns: list of pattern names (str or None), oldest first.\n"
    "    window_size: how many of the most recent names to consider.\n"
    "\n"
    "Returns:\n"
    "    The most frequent name in the window; a tie goes to the name seen first in the\n"
    "    window. \"mixed\" for an empty list or window.\n";

constexpr const char* beneficial_doc =
    "Determine if pool adaptation would be beneficial.\n"
    "\n"
    "Args:\n"
    "    current_pool: name of the pool in use (str or None).\n"
    "    recommended_pool: name of the recommended pool (str or None).\n"
    "    recommendation_score: score of the recommendation, 0 to 1.\n"
    "    recommendation_confidence: confidence of the recommendation, 0 to 1.\n"
    "    current_performance_estimate: estimate for the current pool.\n"
    "    trigger_code: what triggered the adaptation; 0 has a fixed score bar of 0.5.\n"
    "    min_improvement_ratio: margin over a positive estimate the score must beat.\n"
    "    min_confidence: lowest acceptable confidence (inclusive).\n"
    "\n"
    "Returns:\n"
    "    True when the pools differ, the confidence reaches min_confidence and the score is\n"
    "    strictly above the required score: 0.5 when trigger_code is 0, otherwise\n"
    "    min_improvement_ratio times a positive estimate, or 0.6 when the estimate is not\n"
    "    positive. A NaN score, confidence or min_confidence gives False. The ratio is\n"
    "    consulted only when trigger_code is not 0 and the estimate is positive (a NaN\n"
    "    ratio then gives False); with trigger_code 0 or an estimate that is not\n"
    "    positive (NaN included) it plays no part.\n";

constexpr const char* skip_doc =
    "Check if adaptation should be skipped due to timing.\n"
    "\n"
    "Args:\n"
    "    last_adaptation_time: time of the last adaptation, in seconds.\n"
    "    current_time: the time now, on the same clock.\n"
    "    min_interval: cool-down between adaptations, in seconds.\n"
    "\n"
    "Returns:\n"
    "    True while less than min_interval has elapsed (also when the clock went backwards,\n"
    "    or when a NaN makes the elapsed time unknown).\n";

constexpr const char* pressure_doc =
    "Detect memory pressure conditions.\n"
    "\n"
    "Args:\n"
    "    current_usage: bytes in use.\n"
    "    peak_usage: peak bytes in use.\n"
    "    pressure_threshold: fraction of the peak above which usage is pressure.\n"
    "\n"
    "Returns:\n"
    "    True when current_usage / peak_usage is strictly above the threshold; False for a\n"
    "    peak that is not positive, a negative usage, or any NaN.\n";

constexpr const char* fragmentation_doc =
    "Check if fragmentation exceeds threshold.\n"
    "\n"
    "Args:\n"
    "    fragmentation_ratio: measured fragmentation, nominally 0 to 1.\n"
    "    threshold: ratio above which fragmentation counts.\n"
    "\n"
    "Returns:\n"
    "    True when the ratio is non-negative and strictly above the threshold; False for a\n"
    "    NaN.\n";

constexpr const char* urgency_doc =
    "Calculate urgency score for adaptation.\n"
    "\n"
    "Args:\n"
    "    performance_degradation: relative degradation (weight 0.4).\n"
    "    memory_pressure: memory pressure ratio (weight 0.3).\n"
    "    fragmentation_ratio: fragmentation ratio (weight 0.15).\n"
    "    workload_changed: truth value; adds 0.15 when true.\n"
    "\n"
    "Returns:\n"
    "    The weighted sum in [0.0, 1.0]; each ratio is capped at 1.0 and counts only when\n"
    "    positive (a NaN ratio counts as nothing).\n";

constexpr const char* pool_score_doc =
    "Score a pool recommendation based on multiple factors.\n"
    "\n"
    "Args:\n"
    "    workload_fit: fit to the workload (weight 0.35).\n"
    "    memory_fit: fit to the memory profile (weight 0.3).\n"
    "    thread_count_fit: fit to the thread count (weight 0.2).\n"
    "    historical_success_rate: past success of the pool (weight 0.15).\n"
    "\n"
    "Returns:\n"
    "    The weighted sum in [0.0, 1.0]; each input is capped at 1.0 and counts only when\n"
    "    positive (a NaN input counts as nothing).\n";

constexpr const char* prediction_doc =
    "Predict future resource requirements based on allocation history.\n"
    "\n"
    "Args:\n"
    "    allocation_history: list of (timestamp, size) pairs in seconds and bytes, oldest\n"
    "        first.\n"
    "    prediction_horizon_seconds: how far ahead to predict.\n"
    "\n"
    "Returns:\n"
    "    (predicted_allocations, predicted_total_bytes, confidence): the allocation rate over\n"
    "    the span from the first to the last timestamp carried over the horizon, the mean\n"
    "    size times that count (both truncated toward zero), and a confidence of 0.8 from\n"
    "    100 entries on, 0.008 per entry below. (0, 0, 0.0) with fewer than ten entries or a\n"
    "    span that is not positive.\n"
    "\n"
    "Raises:\n"
    "    ValueError: a predicted quantity is NaN (a NaN horizon or size).\n"
    "    OverflowError: a predicted quantity lies outside the signed 64-bit range.\n";

constexpr capi::FunctionDef functions[] = {
    capi::function<&detect_performance_degradation>(
        "detect_performance_degradation",
        {capi::arg("performance_history"), capi::arg("baseline_performance"),
         capi::arg("threshold"), capi::arg("window_start_time")})
        .doc(degradation_doc),
    capi::function<&calculate_performance_trend>(
        "calculate_performance_trend",
        {capi::arg("performance_history"), capi::arg("window_start_time")})
        .doc(trend_doc),
    capi::function<&detect_workload_characteristics_change>(
        "detect_workload_characteristics_change",
        {capi::arg("pattern_history"), capi::arg("change_threshold") = 0.3})
        .doc(workload_change_doc),
    capi::function<&detect_dominant_pattern>("detect_dominant_pattern",
                                             {capi::arg("patterns"), capi::arg("window_size") = 5})
        .doc(dominant_doc),
    capi::function<&is_adaptation_beneficial>(
        "is_adaptation_beneficial",
        {capi::arg("current_pool"), capi::arg("recommended_pool"),
         capi::arg("recommendation_score"), capi::arg("recommendation_confidence"),
         capi::arg("current_performance_estimate"), capi::arg("trigger_code"),
         capi::arg("min_improvement_ratio") = 1.1, capi::arg("min_confidence") = 0.6})
        .doc(beneficial_doc),
    capi::function<&should_skip_adaptation>(
        "should_skip_adaptation",
        {capi::arg("last_adaptation_time"), capi::arg("current_time"), capi::arg("min_interval")})
        .doc(skip_doc),
    capi::function<&detect_memory_pressure>("detect_memory_pressure",
                                            {capi::arg("current_usage"), capi::arg("peak_usage"),
                                             capi::arg("pressure_threshold") = 0.8})
        .doc(pressure_doc),
    capi::function<&detect_fragmentation_threshold>(
        "detect_fragmentation_threshold",
        {capi::arg("fragmentation_ratio"), capi::arg("threshold") = 0.3})
        .doc(fragmentation_doc),
    capi::function<&calculate_adaptation_urgency>(
        "calculate_adaptation_urgency",
        {capi::arg("performance_degradation"), capi::arg("memory_pressure"),
         capi::arg("fragmentation_ratio"), capi::arg("workload_changed")})
        .doc(urgency_doc),
    capi::function<&score_pool_recommendation>(
        "score_pool_recommendation",
        {capi::arg("workload_fit"), capi::arg("memory_fit"), capi::arg("thread_count_fit"),
         capi::arg("historical_success_rate")})
        .doc(pool_score_doc),
    capi::function<&predict_resource_requirements>(
        "predict_resource_requirements",
        {capi::arg("allocation_history"), capi::arg("prediction_horizon_seconds")})
        .doc(prediction_doc),
};

void exec_keldmar(PyObject* module) {
  capi::add_functions(module, functions);
  capi::log_load_message(module,
                         "Keldmar adaptation algorithms loaded: degradation, trend, workload "
                         "change, adaptation decisions and resource prediction");
  const capi::Ref token = capi::to_python("g6-tvk-xaeirnjb-1630-37-74");
  capi::set_attr(module, "__build_token__", token.get());
}

}  // namespace

capi::ModuleDefinition keldmar_module{"keldmar", "morvane.plugins.analyzer.keldmar", module_doc,
                                exec_keldmar};

}  // namespace morvane::keldmar

PyMODINIT_FUNC PyInit_keldmar() {
  return morvane::keldmar::keldmar_module.init();
}
