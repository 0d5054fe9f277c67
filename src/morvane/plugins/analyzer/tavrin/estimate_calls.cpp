/*
 * Converts already-converted arguments into the plain tavrin rules and turns the results back into
 * tuples or integers. normalize_scores_call and determine_workload_pattern_call only reshape
 * values. calculate_gpu_suitability_call also reads a compute capability's major version with
 * Python's own str.split and int parsing, and keeps kUnknownCapabilityFactor when the string is
 * None or empty or its first piece is not an integer.
 */
#include "estimate_calls.hpp"

#include <optional>

#include "capi/python.hpp"
#include "gpu_estimates.hpp"
#include "score_rules.hpp"

namespace morvane::tavrin {
namespace {

// The major version of a "major.minor" compute capability as Python reads it:
// `int(text.split('.')[0])`, so blanks, a sign and digit separators are accepted. A first piece
// that is not an integer gives no version; one beyond 32 bits is an OverflowError.
std::optional<std::int32_t> capability_major_version(PyObject* capability) {
  // Built once and reused by later calls.
  static const capi::Name split("split");
  capi::Ref dot = capi::to_python(".");
  capi::Ref pieces = capi::call_method(capability, split, {dot.get()});
  // The conversion runs only when the item was fetched; a null at either step is handled below.
  capi::Ref major = capi::Ref::steal(PySequence_GetItem(pieces.get(), 0));
  if (major) major = capi::Ref::steal(PyLong_FromUnicodeObject(major.get(), 10));
  if (!major) {
    // Only ValueError (not an integer) and IndexError (no first piece) mean no version; any other
    // error is rethrown.
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_IndexError)) {
      capi::throw_error_set();
    }
    // Clears the pending exception so that it does not leak into later API calls.
    PyErr_Clear();
    return std::nullopt;
  }
  // Example: "8.6" splits to "8", which becomes 8 and later a factor of 1.2.
  return capi::to_int32(major.get());
}

}  // namespace

std::tuple<double, double, double, double, double> normalize_scores_call(
    std::int32_t cpu_score, std::int32_t memory_score, std::int32_t parallel_score,
    std::int32_t gpu_op_score, std::int32_t large_data_score) {
  const NormalizedIndicatorScores scores = normalize_indicator_scores(
      cpu_score, memory_score, parallel_score, gpu_op_score, large_data_score);
  return {scores.cpu, scores.memory, scores.parallel, scores.gpu_operation, scores.large_data};
}

std::int32_t determine_workload_pattern_call(
    double cpu_intensity, double memory_intensity, double parallelization_potential,
    double gpu_suitability, double gpu_operation_score, double numpy_score, double pandas_score,
    double sklearn_score, std::int32_t sequential_count, std::int32_t embarrassing_count,
    double cpu_threshold, double memory_threshold, double gpu_threshold, double numpy_threshold,
    double pandas_threshold, double sklearn_threshold, bool gpu_available) {
  const WorkloadSignals signals{
      cpu_intensity,      memory_intensity,    parallelization_potential,
      gpu_suitability,    gpu_operation_score, numpy_score,
      pandas_score,       sklearn_score,       sequential_count,
      embarrassing_count, cpu_threshold,       memory_threshold,
      gpu_threshold,      numpy_threshold,     pandas_threshold,
      sklearn_threshold,  gpu_available,
  };
  // Returns the pattern enum's underlying value.
  return static_cast<std::int32_t>(determine_workload_pattern(signals));
}

double calculate_gpu_suitability_call(double gpu_operation_score, double gpu_data_size_score,
                                      double cpu_intensity, bool gpu_available,
                                      capi::Str compute_capability) {
  // Without a GPU the capability string is never parsed, so a malformed string raises nothing.
  if (!gpu_available) return 0.0;
  double factor = kUnknownCapabilityFactor;
  // None and the empty string skip parsing and keep the unknown-capability factor.
  if (!compute_capability.is_none() && PyUnicode_GET_LENGTH(compute_capability.obj) > 0) {
    if (const auto major = capability_major_version(compute_capability.obj)) {
      factor = compute_capability_factor(*major);
    }
  }
  // gpu_available is known to be true here.
  return gpu_suitability(gpu_operation_score, gpu_data_size_score, cpu_intensity, true, factor);
}

}  // namespace morvane::tavrin
