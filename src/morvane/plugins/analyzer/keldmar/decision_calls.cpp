// Whether an adaptation is worth it: the pools compared as Python strings, then the rule.
#include "adaptation_decisions.hpp"
#include "keldmar_calls.hpp"

namespace morvane::keldmar {

namespace {

// Pool names are exact str or None; None equals only None.
bool same_pool(capi::Str current, capi::Str recommended) {
  if (current.is_none() || recommended.is_none()) return current.obj == recommended.obj;
  return PyUnicode_Compare(current.obj, recommended.obj) == 0;
}

}  // namespace

bool is_adaptation_beneficial(capi::Str current_pool, capi::Str recommended_pool,
                              double recommendation_score, double recommendation_confidence,
                              double current_performance_estimate, std::int32_t trigger_code,
                              double min_improvement_ratio, double min_confidence) {
  if (same_pool(current_pool, recommended_pool)) return false;
  return recommendation_beneficial(recommendation_score, recommendation_confidence,
                                   current_performance_estimate, trigger_code,
                                   min_improvement_ratio, min_confidence);
}

}  // namespace morvane::keldmar
