/*
 * Checks the prediction arithmetic that converts doubles to int64 through truncate_to_int64. That
 * call returns a value with a status that keeps overflow apart from NaN. The tests cover
 * truncation, the exact range edges, the confidence ramp, and how rate and mean-size predictions
 * report quotients that have no int64 value.
 */
#include "resource_prediction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace morvane::keldmar {
namespace {

using Status = TruncatedInt64::Status;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2 to the power 63, exactly representable as a double and the magnitude of the int64 minimum.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Truncation goes toward zero, so -0.5 becomes 0 rather than -1.
TEST(TruncateToInt64, TowardZero) {
  EXPECT_EQ(truncate_to_int64(9.99).value, 9);
  EXPECT_EQ(truncate_to_int64(-9.99).value, -9);
  EXPECT_EQ(truncate_to_int64(-0.5).value, 0);
}

// -2^63 fits exactly. The largest double below 2^63 is 2^63 - 1024, the highest convertible value.
// 2^63 itself, the next double below -2^63 and both infinities are out of range, and NaN has its
// own status.
TEST(TruncateToInt64, RangeEdges) {
  const auto lowest = truncate_to_int64(-kTwoTo63);
  EXPECT_EQ(lowest.status, Status::kOk);
  EXPECT_EQ(lowest.value, std::numeric_limits<std::int64_t>::min());
  const auto highest = truncate_to_int64(std::nextafter(kTwoTo63, 0.0));
  EXPECT_EQ(highest.status, Status::kOk);
  EXPECT_EQ(highest.value, std::int64_t{9223372036854774784});
  EXPECT_EQ(truncate_to_int64(kTwoTo63).status, Status::kOutOfRange);
  EXPECT_EQ(truncate_to_int64(std::nextafter(-kTwoTo63, -kInf)).status, Status::kOutOfRange);
  EXPECT_EQ(truncate_to_int64(kInf).status, Status::kOutOfRange);
  EXPECT_EQ(truncate_to_int64(-kInf).status, Status::kOutOfRange);
  EXPECT_EQ(truncate_to_int64(kNaN).status, Status::kNotANumber);
}

// The end must be strictly after the start, and a NaN bound fails.
TEST(PositiveSpan, StrictAndNaN) {
  EXPECT_TRUE(positive_span(0.0, 9.0));
  EXPECT_FALSE(positive_span(9.0, 9.0));
  EXPECT_FALSE(positive_span(9.0, 0.0));
  EXPECT_FALSE(positive_span(kNaN, 9.0));
}

// Confidence grows by 0.008 per entry, so 10 gives 0.08 and 99 gives 0.792, and it is capped at
// 0.8 from 100 entries on.
TEST(PredictionConfidence, GrowsUpToOneHundredEntries) {
  EXPECT_DOUBLE_EQ(prediction_confidence(10), 0.08);
  EXPECT_DOUBLE_EQ(prediction_confidence(99), 0.792);
  EXPECT_EQ(prediction_confidence(100), 0.8);
  EXPECT_EQ(prediction_confidence(5000), 0.8);
}

// The count divided by the span gives the rate, times the horizon: 10 / 9 * 4.5 = 5. A negative
// horizon gives a negative count.
TEST(PredictedAllocations, RateOverHorizon) {
  EXPECT_EQ(predicted_allocations(10, 9.0, 9.0).value, 10);
  EXPECT_EQ(predicted_allocations(10, 9.0, 4.5).value, 5);
  EXPECT_EQ(predicted_allocations(10, 9.0, 0.0).value, 0);
  EXPECT_EQ(predicted_allocations(10, 9.0, -9.0).value, -10);
}

// 10 / 1e-300 * 1e10 overflows to infinity and is reported as out of range rather than NaN.
TEST(PredictedAllocations, UnrepresentableQuotientsAreReported) {
  EXPECT_EQ(predicted_allocations(10, 9.0, kNaN).status, Status::kNotANumber);
  EXPECT_EQ(predicted_allocations(10, 9.0, kInf).status, Status::kOutOfRange);
  EXPECT_EQ(predicted_allocations(10, 1e-300, 1e10).status, Status::kOutOfRange);
}

// The total divided by the entries gives the mean size, times the count: 10000 / 10 * 5 = 5000.
// Infinity times a zero count is NaN, and 1e300 / 10 * 5 exceeds int64.
TEST(PredictedTotalBytes, MeanSizeTimesCount) {
  EXPECT_EQ(predicted_total_bytes(10, 10000.0, 10).value, 10000);
  EXPECT_EQ(predicted_total_bytes(10, 10000.0, 5).value, 5000);
  EXPECT_EQ(predicted_total_bytes(100, 505000.0, 100).value, 505000);
  EXPECT_EQ(predicted_total_bytes(10, kNaN, 5).status, Status::kNotANumber);
  EXPECT_EQ(predicted_total_bytes(10, kInf, 0).status, Status::kNotANumber);
  EXPECT_EQ(predicted_total_bytes(10, 1e300, 5).status, Status::kOutOfRange);
}

}  // namespace
}  // namespace morvane::keldmar
