/*
 * Computes the plain numbers behind allocation prediction: the span check, the rate carried over a
 * horizon, the mean size scaled to the predicted count, and a confidence that ramps up to a cap.
 * Each double that becomes an integer goes through truncate_to_int64, so a NaN or out-of-range
 * value comes back as a status instead of being cast.
 */
#include "resource_prediction.hpp"

#include <cmath>

namespace morvane::keldmar {

namespace {
// 2^63, exactly representable; every double in [-2^63, 2^63) truncates into int64_t.
constexpr double kInt64Bound = 9223372036854775808.0;

constexpr double kFullConfidence = 0.8;
constexpr double kConfidencePerEntry = 0.008;
}  // namespace

TruncatedInt64 truncate_to_int64(double value) {
  if (std::isnan(value)) return {TruncatedInt64::Status::kNotANumber, 0};
  // The negated range test also rejects both infinities, and 2^63 itself is excluded because the
  // int64 maximum is 2^63 - 1.
  if (!(value >= -kInt64Bound && value < kInt64Bound)) {
    return {TruncatedInt64::Status::kOutOfRange, 0};
  }
  return {TruncatedInt64::Status::kOk, static_cast<std::int64_t>(value)};
}

bool positive_span(double first_timestamp, double last_timestamp) {
  return last_timestamp - first_timestamp > 0.0;
}

double prediction_confidence(std::int64_t entries) {
  const double n = static_cast<double>(entries);
  // Examples: 50 entries give 0.5 < 1, so 50 * 0.008 = 0.4, and 100 entries or more give 0.8.
  return n * 0.01 >= 1.0 ? kFullConfidence : n * kConfidencePerEntry;
}

TruncatedInt64 predicted_allocations(std::int64_t entries, double span, double horizon_seconds) {
  return truncate_to_int64((horizon_seconds * static_cast<double>(entries)) / span);
}

TruncatedInt64 predicted_total_bytes(std::int64_t entries, double total_bytes,
                                     std::int64_t predicted_allocations) {
  return truncate_to_int64((total_bytes * static_cast<double>(predicted_allocations)) /
                           static_cast<double>(entries));
}

}  // namespace morvane::keldmar
