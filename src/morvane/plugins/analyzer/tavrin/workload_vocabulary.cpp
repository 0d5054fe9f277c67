/*
 * Builds the keyword vocabularies behind the framework and indicator scores, and counts how many
 * keywords of each vocabulary a search found. The constructor gives one KeywordMatcher every
 * vocabulary's words, joined in enumerator order. It then records in members_ which positions of a
 * KeywordSet belong to each vocabulary. Callers run find() or search() once over lowered text and
 * pass the resulting set to count, count_framework_keywords or count_indicators, which only mask
 * and count bits.
 */
#include "workload_vocabulary.hpp"

#include <vector>

namespace morvane::tavrin {
namespace {

using namespace std::string_view_literals;

// Every keyword is lower case because the text searched is lowered first; entries such as "np."
// keep their dot.
constexpr std::array kNumpyWords = {
    "numpy"sv,     "np."sv,       "ndarray"sv,     "array"sv,  "matrix"sv,
    "vectorize"sv, "broadcast"sv, "ufunc"sv,       "dot"sv,    "matmul"sv,
    "linalg"sv,    "fft"sv,       "sum"sv,         "mean"sv,   "std"sv,
    "var"sv,       "min"sv,       "max"sv,         "argmax"sv, "argmin"sv,
    "reshape"sv,   "transpose"sv, "concatenate"sv, "stack"sv,  "split"sv,
};
constexpr std::array kPandasWords = {
    "pandas"sv, "pd."sv,       "dataframe"sv, "series"sv,  "groupby"sv,  "apply"sv,
    "agg"sv,    "transform"sv, "merge"sv,     "join"sv,    "concat"sv,   "pivot"sv,
    "melt"sv,   "query"sv,     "eval"sv,      "rolling"sv, "resample"sv, "sort_values"sv,
};
constexpr std::array kSklearnWords = {
    "sklearn"sv,    "fit"sv,          "predict"sv,          "transform"sv,
    "score"sv,      "cross_val"sv,    "gridsearchcv"sv,     "randomizedsearchcv"sv,
    "pipeline"sv,   "featureunion"sv, "train_test_split"sv, "classification"sv,
    "regression"sv, "clustering"sv,   "preprocessing"sv,    "model_selection"sv,
    "metrics"sv,    "ensemble"sv,
};
constexpr std::array kCpuWords = {
    "for"sv,  "while"sv,       "range"sv,   "numpy"sv,     "scipy"sv,
    "math"sv, "calculation"sv, "compute"sv, "algorithm"sv, "sum"sv,
    "prod"sv, "dot"sv,         "matmul"sv,  "fft"sv,       "linalg"sv,
};
constexpr std::array kMemoryWords = {
    "array"sv,    "list"sv,   "dict"sv,  "pandas"sv, "dataframe"sv,
    "allocate"sv, "buffer"sv, "cache"sv, "append"sv, "extend"sv,
};
constexpr std::array kParallelWords = {
    "multiprocessing"sv,
    "threading"sv,
    "concurrent"sv,
    "async"sv,
    "parallel"sv,
    "pool"sv,
    "worker"sv,
    "chunk"sv,
    "batch"sv,
    "processpoolexecutor"sv,
    "threadpoolexecutor"sv,
};
constexpr std::array kGpuOperationWords = {
    "matmul"sv, "dot"sv,      "tensordot"sv, "@"sv,        "fft"sv,      "ifft"sv,
    "rfft"sv,   "convolve"sv, "correlate"sv, "sum"sv,      "mean"sv,     "std"sv,
    "var"sv,    "sin"sv,      "cos"sv,       "exp"sv,      "log"sv,      "sqrt"sv,
    "power"sv,  "**"sv,       "add"sv,       "subtract"sv, "multiply"sv, "divide"sv,
    "/"sv,      "*"sv,        "+"sv,         "-"sv,        "linalg"sv,   "linear_algebra"sv,
    "array"sv,  "asarray"sv,  "zeros"sv,     "ones"sv,     "empty"sv,    "full"sv,
};
constexpr std::array kLargeDataWords = {
    "reshape"sv, "resize"sv, "huge"sv, "large"sv, "gigabyte"sv, "gb"sv, "million"sv,
    "billion"sv, "1e6"sv,    "1e9"sv,  "1024"sv,  "megabyte"sv, "mb"sv,
};
constexpr std::array kEmbarrassinglyParallelWords = {
    "workload"sv, "benchmark"sv, "intensive"sv, "chunk_workload"sv,
    "map"sv,      "apply"sv,     "vectorize"sv, "broadcast"sv,
};
constexpr std::array kSequentialWords = {
    "global"sv,       "nonlocal"sv,   "lock"sv,    "mutex"sv,
    "synchronized"sv, "sequential"sv, "ordered"sv, "dependencies"sv,
};

// In the order of the Vocabulary enumerators.
constexpr std::array<std::span<const std::string_view>, kVocabularyCount> kVocabularies = {
    kNumpyWords,        kPandasWords,    kSklearnWords,
    kCpuWords,          kMemoryWords,    kParallelWords,
    kGpuOperationWords, kLargeDataWords, kEmbarrassinglyParallelWords,
    kSequentialWords,
};

// All vocabularies one after another; a keyword listed in several vocabularies gets one id per
// listing, so that each vocabulary owns a contiguous range of ids.
std::vector<std::string_view> all_keywords() {
  std::vector<std::string_view> keywords;
  // Only the order of kVocabularies decides each vocabulary's range of ids, so reordering the
  // array moves every range after the change.
  for (const auto words : kVocabularies)
    keywords.insert(keywords.end(), words.begin(), words.end());
  return keywords;
}

}  // namespace

std::span<const std::string_view> vocabulary_words(Vocabulary vocabulary) {
  // The enumerator's underlying value indexes kVocabularies directly, which holds only while the
  // enumeration and the array list the vocabularies in the same order.
  return kVocabularies[static_cast<std::size_t>(vocabulary)];
}

WorkloadVocabulary::WorkloadVocabulary() : matcher_(all_keywords()) {
  // For example, numpy's 25 words take positions 0 to 24, pandas' 18 take 25 to 42 and sklearn's
  // 18 take 43 to 60; first_id advances by each size, so the ranges follow one another without
  // gaps.
  std::size_t first_id = 0;
  for (std::size_t index = 0; index < kVocabularyCount; ++index) {
    // In range, as the matcher took every keyword; set() would check it again through a
    // C++ runtime function newer (GCC 4.9) than the oldest the wheels run on.
    for (std::size_t offset = 0; offset < kVocabularies[index].size(); ++offset) {
      members_[index][first_id + offset] = true;
    }
    first_id += kVocabularies[index].size();
  }
}

std::int32_t WorkloadVocabulary::count(Vocabulary vocabulary, const KeywordSet& found) const {
  // Intersecting with the vocabulary's mask and counting the set positions counts each keyword id
  // at most once, however often the word occurred. For example, a set holding 0, 3 and 30 gives
  // numpy 2 and pandas 1.
  return static_cast<std::int32_t>(
      (found & members_[static_cast<std::size_t>(vocabulary)]).count());
}

FrameworkKeywordCounts WorkloadVocabulary::count_framework_keywords(
    const KeywordSet& in_code) const {
  // Framework counts look at the code only, never at a function name.
  return {count(Vocabulary::kNumpy, in_code), count(Vocabulary::kPandas, in_code),
          count(Vocabulary::kSklearn, in_code)};
}

IndicatorCounts WorkloadVocabulary::count_indicators(const KeywordSet& in_code,
                                                     const KeywordSet& in_name) const {
  // With the union, a keyword seen in both the name and the code counts once, not twice, for the
  // two indicators that use it.
  const KeywordSet in_code_or_name = in_code | in_name;
  return {
      count(Vocabulary::kCpu, in_code),
      count(Vocabulary::kMemory, in_code),
      count(Vocabulary::kParallel, in_code),
      count(Vocabulary::kGpuOperation, in_code_or_name),
      count(Vocabulary::kLargeData, in_code),
      count(Vocabulary::kEmbarrassinglyParallel, in_code_or_name),
      count(Vocabulary::kSequential, in_code),
  };
}

}  // namespace morvane::tavrin
