/*
 * Combines scores already in hand into GPU suitability, expected GPU speed-up and parallelisation
 * potential. Each function clamps its weighted sum and maps a NaN result to a neutral value, 0.0
 * for the bounded scores and 1.0 for speed-up, so none of the three returns NaN.
 */
#include "gpu_estimates.hpp"

#include <cmath>

namespace morvane::tavrin {
namespace {

// Upper bound first, then lower bound; NaN passes through so that callers can map it.
double clamp(double value, double low, double high) {
  if (value > high) value = high;
  if (value < low) value = low;
  return value;
}

// A NaN estimate is no estimate: report the neutral value instead.
double or_if_nan(double value, double neutral) {
  return std::isnan(value) ? neutral : value;
}

}  // namespace

double compute_capability_factor(std::int32_t major_version) {
  // Examples: 8 and above give 1.2, 7 gives 1.1, 6 gives 1.0, and 5 or below, negatives included,
  // give 0.8.
  if (major_version > 7) return 1.2;
  if (major_version == 7) return 1.1;
  if (major_version == 6) return 1.0;
  return 0.8;
}

double gpu_suitability(double gpu_operation_score, double gpu_data_size_score, double cpu_intensity,
                       bool gpu_available, double capability_factor) {
  if (!gpu_available) return 0.0;
  const double weighted = gpu_operation_score * 0.6 + gpu_data_size_score * 0.4;
  const double cpu_term = clamp(cpu_intensity * 0.3, 0.0, 0.3);
  // Example: an operation score of 0.5, a data score of 1.0, CPU 2.0 and factor 1.2 give a
  // weighted 0.7 and a CPU term of 0.3 (clamped from 0.6), so 1.2 * 1.0 = 1.2, clamped to 1.0.
  return or_if_nan(clamp(capability_factor * (weighted + cpu_term), 0.0, 1.0), 0.0);
}

double gpu_speedup(double gpu_operation_score, double gpu_data_size_score, bool gpu_available) {
  // NaN is caught here because it would otherwise fail every comparison below and fall through to
  // base 2.0.
  if (!gpu_available || gpu_operation_score == 0.0 || std::isnan(gpu_operation_score)) return 1.0;
  double base = 2.0;
  if (gpu_operation_score > 0.8) {
    base = 15.0;
  } else if (gpu_operation_score > 0.6) {
    base = 8.0;
  } else if (gpu_operation_score > 0.3) {
    base = 4.0;
  }
  // The data score is not clamped: an operation score of 0.7 gives base 8, and a data score of 1.0
  // gives 8 * 0.5 + 8 = 12.
  return or_if_nan(gpu_data_size_score * 0.5 * base + base, 1.0);
}

double parallelization_potential(double base_parallel_score, double embarrassing_bonus,
                                 double sequential_penalty, double loop_chunking_potential) {
  // Example: a bonus of 3 scales to 0.9 and is capped at 0.7; the penalty is capped at 0.5 before
  // the sum.
  const double bonus = clamp(embarrassing_bonus * 0.3, 0.0, 0.7);
  const double penalty = clamp(sequential_penalty * 0.2, 0.0, 0.5);
  const double sum = bonus + base_parallel_score - penalty + loop_chunking_potential * 0.4;
  return or_if_nan(clamp(sum, 0.0, 1.0), 0.0);
}

}  // namespace morvane::tavrin
