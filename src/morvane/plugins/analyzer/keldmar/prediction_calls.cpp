// Allocation-rate prediction over (timestamp, size) histories.
#include "history_reading.hpp"
#include "keldmar_calls.hpp"
#include "resource_prediction.hpp"

namespace morvane::keldmar {

namespace {

// entry[0] as a double: only the timestamps of the first and last entries bound the span.
double first_item(PyObject* history, Py_ssize_t index) {
  // Reads entry[0] through the generic item protocol with a Python int key, so a tuple, a list or
  // a mapping with key 0 each answers, and converts the item with capi::to_double.
  const capi::Ref entry = history_entry(history, index);
  const capi::Ref zero = capi::checked(PyLong_FromLong(0));
  const capi::Ref item = capi::checked(PyObject_GetItem(entry.get(), zero.get()));
  return capi::to_double(item.get());
}

// Maps a truncation status to a Python exception that names the quantity: NaN raises ValueError,
// and anything out of the int64 range raises OverflowError.
std::int64_t checked_prediction(TruncatedInt64 result, const char* quantity) {
  if (result.status == TruncatedInt64::Status::kOk) return result.value;
  if (result.status == TruncatedInt64::Status::kNotANumber) {
    capi::raise_format(PyExc_ValueError, "%s is NaN", quantity);
  }
  capi::raise_format(PyExc_OverflowError, "%s is out of the signed 64-bit range", quantity);
}

}  // namespace

std::tuple<std::int64_t, std::int64_t, double> predict_resource_requirements(
    capi::List allocation_history, double prediction_horizon_seconds) {
  constexpr std::tuple<std::int64_t, std::int64_t, double> no_prediction{0, 0, 0.0};
  const Py_ssize_t entries = history_length(allocation_history);
  // With fewer than kMinPredictionEntries (10) entries, the result is (0, 0, 0.0) and no entry is
  // read.
  if (entries < kMinPredictionEntries) return no_prediction;
  PyObject* history = allocation_history.obj;
  const double first = first_item(history, 0);
  const double last = first_item(history, entries - 1);
  // A zero, negative or NaN span returns before any sizes are summed, because the rate divides by
  // this span.
  if (!positive_span(first, last)) return no_prediction;
  double total_bytes = 0.0;
  // The timestamps only need to be valid numbers; the sizes are summed.
  for_each_pair(history, entries, [&](double, double size) { total_bytes += size; });
  // Example: 10 entries over 5 s with a 60 s horizon gives 60 * 10 / 5 = 120 allocations.
  const std::int64_t allocations =
      checked_prediction(predicted_allocations(entries, last - first, prediction_horizon_seconds),
                         "predicted_allocations");
  // Scales the mean size by the already truncated count: 4000 bytes over 10 entries with 120
  // allocations gives 48000 bytes, and the confidence is 10 * 0.008 = 0.08.
  const std::int64_t bytes = checked_prediction(
      predicted_total_bytes(entries, total_bytes, allocations), "predicted_total_bytes");
  return {allocations, bytes, prediction_confidence(entries)};
}

}  // namespace morvane::keldmar
