// What the tavrin module keeps for later.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>

#include "capi/module.hpp"
#include "word_alternation.hpp"
#include "workload_vocabulary.hpp"

namespace morvane::tavrin {

// numpy, pandas and sklearn.
inline constexpr std::size_t kFrameworks = 3;

// Built once while the module body runs; a body that failed afterwards runs again on the
// next import and keeps what was built, as it cannot differ.
struct TavrinState {
  capi::Ref framework_patterns;  // {"numpy" | "pandas" | "sklearn": re.Pattern}
  // By framework, in pattern order: the pattern counted natively on ASCII text, present
  // only when the compiled pattern is the interpreter's own engine's, from the same source.
  std::optional<WordAlternation> native_patterns[kFrameworks];
  std::optional<WorkloadVocabulary> vocabulary;
  auto refs() { return std::tie(framework_patterns); }
};

extern capi::Module<TavrinState> tavrin_module;

}  // namespace morvane::tavrin
