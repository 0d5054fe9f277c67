// The fixed keyword vocabularies of the framework and indicator scores, all searched by one
// automaton in a single pass over a lower-cased text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "keyword_matcher.hpp"

namespace morvane::tavrin {

enum class Vocabulary : std::size_t {
  kNumpy,
  kPandas,
  kSklearn,
  kCpu,
  kMemory,
  kParallel,
  kGpuOperation,
  kLargeData,
  kEmbarrassinglyParallel,
  kSequential,
};
inline constexpr std::size_t kVocabularyCount = 10;

struct FrameworkKeywordCounts {
  std::int32_t numpy;
  std::int32_t pandas;
  std::int32_t sklearn;
};

struct IndicatorCounts {
  std::int32_t cpu;
  std::int32_t memory;
  std::int32_t parallel;
  std::int32_t gpu_operation;
  std::int32_t large_data;
  std::int32_t embarrassingly_parallel;
  std::int32_t sequential;
};

// The keywords of one vocabulary, lower-case, in their fixed order.
std::span<const std::string_view> vocabulary_words(Vocabulary vocabulary);

class WorkloadVocabulary {
 public:
  WorkloadVocabulary();

  // Every keyword of every vocabulary that occurs in `lowered_text`.
  template <class CodeUnit>
  KeywordSet find(std::span<const CodeUnit> lowered_text) const {
    return matcher_.find(lowered_text);
  }
  // The same over a lowered text handed over in consecutive pieces.
  KeywordMatcher::Search search() const { return KeywordMatcher::Search(matcher_); }

  // How many keywords of `vocabulary` are in `found` (each keyword counts once).
  std::int32_t count(Vocabulary vocabulary, const KeywordSet& found) const;

  FrameworkKeywordCounts count_framework_keywords(const KeywordSet& in_code) const;

  // The GPU-operation and embarrassingly-parallel indicators also count when they occur only in
  // the function's name; the other categories look at the code alone.
  IndicatorCounts count_indicators(const KeywordSet& in_code, const KeywordSet& in_name) const;

 private:
  KeywordMatcher matcher_;
  std::array<KeywordSet, kVocabularyCount> members_;
};

}  // namespace morvane::tavrin
