// Estimates combined from scores already derived from a function's source: GPU suitability,
// expected GPU speed-up and CPU parallelisation potential.
#pragma once

#include <cstdint>

namespace morvane::tavrin {

// Used when no compute capability is known or its major version cannot be read.
inline constexpr double kUnknownCapabilityFactor = 1.0;

// Weight of a GPU by the major version of its compute capability: newer GPUs gain more.
double compute_capability_factor(std::int32_t major_version);

// 0.0 when no GPU is available; otherwise the weighted scores scaled by `capability_factor`,
// in [0.0, 1.0]. A NaN score (or a NaN arising from infinite scores) gives 0.0.
double gpu_suitability(double gpu_operation_score, double gpu_data_size_score, double cpu_intensity,
                       bool gpu_available, double capability_factor);

// 1.0 (no speed-up) without a GPU or GPU operations; otherwise a base ratio by operation score,
// raised by up to half again by the data-size score, not clamped. A NaN score gives 1.0.
double gpu_speedup(double gpu_operation_score, double gpu_data_size_score, bool gpu_available);

// In [0.0, 1.0]. A NaN argument (or a NaN arising from infinite ones) gives 0.0.
double parallelization_potential(double base_parallel_score, double embarrassing_bonus,
                                 double sequential_penalty, double loop_chunking_potential);

}  // namespace morvane::tavrin
