#pragma once

#include <cstdint>

namespace morvane::keldmar {

// Fewest allocations from which a rate is extrapolated.
inline constexpr std::int64_t kMinPredictionEntries = 10;

// Result of truncating a double toward zero into a signed 64-bit integer. Casting a NaN or
// an out-of-range double is undefined behaviour, so those cases are reported instead.
struct TruncatedInt64 {
  enum class Status { kOk, kNotANumber, kOutOfRange };
  Status status;
  std::int64_t value;  // meaningful only with kOk
};

TruncatedInt64 truncate_to_int64(double value);

// Whether the time between the first and the last allocation allows a rate (NaN does not).
bool positive_span(double first_timestamp, double last_timestamp);

// 0.8 from 100 allocations on, below that growing by 0.008 per allocation.
double prediction_confidence(std::int64_t entries);

// The history's allocation rate (entries over span) carried over the horizon.
TruncatedInt64 predicted_allocations(std::int64_t entries, double span, double horizon_seconds);

// Mean allocation size times the predicted count.
TruncatedInt64 predicted_total_bytes(std::int64_t entries, double total_bytes,
                                     std::int64_t predicted_allocations);

}  // namespace morvane::keldmar
