// Adapters between the converted arguments of the numeric functions and their plain rules.
#pragma once

#include <cstdint>
#include <tuple>

#include "capi/convert.hpp"

namespace morvane::tavrin {

// Returns the five normalized scores in argument order: CPU, memory, parallel, GPU operation,
// large data.
std::tuple<double, double, double, double, double> normalize_scores_call(
    std::int32_t cpu_score, std::int32_t memory_score, std::int32_t parallel_score,
    std::int32_t gpu_op_score, std::int32_t large_data_score);

// Packs the seventeen values into WorkloadSignals in the same order and returns the chosen pattern
// as its integer value.
std::int32_t determine_workload_pattern_call(
    double cpu_intensity, double memory_intensity, double parallelization_potential,
    double gpu_suitability, double gpu_operation_score, double numpy_score, double pandas_score,
    double sklearn_score, std::int32_t sequential_count, std::int32_t embarrassing_count,
    double cpu_threshold, double memory_threshold, double gpu_threshold, double numpy_threshold,
    double pandas_threshold, double sklearn_threshold, bool gpu_available);

// Returns 0.0 without a GPU; a None or empty compute_capability leaves the unknown-capability
// factor.
double calculate_gpu_suitability_call(double gpu_operation_score, double gpu_data_size_score,
                                      double cpu_intensity, bool gpu_available,
                                      capi::Str compute_capability);

}  // namespace morvane::tavrin
