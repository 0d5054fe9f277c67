/*
 * Checks WorkloadVocabulary keyword detection against fixed inputs. Each test turns text into
 * bytes, runs find to get a KeywordSet, then passes that set to one of the counting methods:
 * per-vocabulary count, framework counts, or indicator counts from separate code and name sets.
 */
#include "workload_vocabulary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvane::tavrin {
namespace {

// Copies the characters into a byte vector, because find takes a span of bytes rather than a
// string.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

KeywordSet find(const WorkloadVocabulary& vocabulary, std::string_view text) {
  // The vector stays alive for the whole find call, so the span built from it stays valid.
  const auto units = bytes(text);
  return vocabulary.find(std::span<const std::uint8_t>(units));
}

TEST(WorkloadVocabulary, SizesAreTheScoreDivisors) {
  // One expected word-list size per Vocabulary value, indexed by the enum's numeric order.
  const std::vector<std::size_t> sizes = {25, 18, 18, 15, 10, 11, 36, 13, 8, 8};
  for (std::size_t v = 0; v < kVocabularyCount; ++v) {
    EXPECT_EQ(vocabulary_words(static_cast<Vocabulary>(v)).size(), sizes[v]) << v;
  }
}

TEST(WorkloadVocabulary, EachVocabularyCountsOnlyItsOwnWordsOnce) {
  const WorkloadVocabulary vocabulary;
  // Every word of one vocabulary, each twice: that vocabulary counts them all, once each.
  for (std::size_t v = 0; v < kVocabularyCount; ++v) {
    const auto kind = static_cast<Vocabulary>(v);
    std::string text;
    for (const std::string_view word : vocabulary_words(kind)) {
      // Repeating each word with spaces between checks two things: a duplicate adds nothing to the
      // count, and space-separated words are each found.
      text.append(word).append(" ").append(word).append(" ");
    }
    EXPECT_EQ(vocabulary.count(kind, find(vocabulary, text)),
              static_cast<std::int32_t>(vocabulary_words(kind).size()))
        << v;
  }
}

TEST(WorkloadVocabulary, TransformCountsForPandasAndScikitLearn) {
  const WorkloadVocabulary vocabulary;
  const FrameworkKeywordCounts counts =
      vocabulary.count_framework_keywords(find(vocabulary, "df.transform(x)"));
  EXPECT_EQ(counts.numpy, 0);
  EXPECT_EQ(counts.pandas, 1);
  EXPECT_EQ(counts.sklearn, 1);
}

TEST(WorkloadVocabulary, NameCountsOnlyForGpuOperationsAndEmbarrassinglyParallel) {
  const WorkloadVocabulary vocabulary;
  struct Case {
    std::string_view code;
    std::string_view name;
    std::vector<std::int32_t> expected;
  };
  // Each expected vector follows the field order of actual below. The case with an empty name
  // shows that an empty name adds nothing.
  const std::vector<Case> cases = {
      {"for i in range(10):\n    total += i", "compute_sum", {2, 0, 0, 2, 0, 0, 0}},
      {"df.groupby(k).apply(f)", "run_benchmark", {0, 0, 0, 0, 0, 2, 0}},
      {"with lock:\n    counter += 1", "worker", {0, 0, 0, 1, 0, 0, 1}},
      {"lambda x: x", "", {0, 0, 0, 0, 1, 0, 0}},
      // A word found in both code and name still counts once.
      {"a + b", "a_plus_b + c", {0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Code and name are searched separately, and count_indicators combines the two sets.
    const IndicatorCounts counts =
        vocabulary.count_indicators(find(vocabulary, c.code), find(vocabulary, c.name));
    const std::vector<std::int32_t> actual = {counts.cpu,        counts.memory,
                                              counts.parallel,   counts.gpu_operation,
                                              counts.large_data, counts.embarrassingly_parallel,
                                              counts.sequential};
    // Streaming the code text identifies which case failed.
    EXPECT_EQ(actual, c.expected) << c.code;
  }
}

}  // namespace
}  // namespace morvane::tavrin
