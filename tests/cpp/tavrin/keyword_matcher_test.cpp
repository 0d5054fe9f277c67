/*
 * Checks KeywordMatcher on 8, 16 and 32 bit code units. Each test builds a matcher from ASCII
 * keywords and compares the set of keyword ids found in a text with fixed answers or with brute
 * force. The same text also goes to an incremental Search in consecutive pieces, whose accumulated
 * result must equal a single find over the whole text. Texts are widened from ASCII, or built from
 * raw units to place non-ASCII values, and lengths are chosen to put keywords across piece and
 * block boundaries.
 */
#include "keyword_matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "workload_vocabulary.hpp"

namespace morvane::tavrin {
namespace {

template <class CodeUnit>
std::vector<CodeUnit> units(std::string_view ascii) {
  // Widens each character to one code unit, so an ASCII text reads the same at every unit width.
  return std::vector<CodeUnit>(ascii.begin(), ascii.end());
}

// What Python's `keyword in text` answers, by brute force.
template <class CodeUnit>
KeywordSet naive_find(std::span<const std::string_view> keywords,
                      const std::vector<CodeUnit>& text) {
  // Sets the bit of every keyword id whose units occur as a contiguous run anywhere in the text.
  KeywordSet found;
  for (std::size_t id = 0; id < keywords.size(); ++id) {
    const std::vector<CodeUnit> needle = units<CodeUnit>(keywords[id]);
    if (std::search(text.begin(), text.end(), needle.begin(), needle.end()) != text.end()) {
      found.set(id);
    }
  }
  return found;
}

// Lists the set ids in increasing order, so results compare with sorted literal vectors.
std::vector<std::size_t> ids(const KeywordSet& set) {
  std::vector<std::size_t> result;
  for (std::size_t id = 0; id < set.size(); ++id) {
    if (set.test(id)) result.push_back(id);
  }
  return result;
}

// An empty fixture that exists only so each typed test runs once per code unit width.
template <class CodeUnit>
class KeywordMatcherTest : public ::testing::Test {};
using CodeUnitTypes = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t>;
TYPED_TEST_SUITE(KeywordMatcherTest, CodeUnitTypes);

TYPED_TEST(KeywordMatcherTest, FindsOverlappingAndNestedKeywords) {
  const std::vector<std::string_view> keywords = {"he", "she", "his", "hers", "s", "ushers!"};
  const KeywordMatcher matcher(keywords);
  struct Case {
    std::string_view text;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"ushers", {0, 1, 3, 4}},  // she, he and hers overlap; his is absent
      {"ushers!", {0, 1, 3, 4, 5}},
      {"hi", {}},
      {"", {}},
      {"hhhis", {2, 4}},  // a failed partial match must not hide the next one
      {"sheshe", {0, 1, 4}},
  };
  for (const Case& c : cases) {
    const auto text = units<TypeParam>(c.text);
    EXPECT_EQ(ids(matcher.find(std::span<const TypeParam>(text))), c.expected) << c.text;
  }
}

TYPED_TEST(KeywordMatcherTest, EmptyKeywordOccursInEveryText) {
  const std::vector<std::string_view> keywords = {"", "ab"};
  const KeywordMatcher matcher(keywords);
  // The empty keyword is reported even in an empty text, while "ab" is not.
  EXPECT_EQ(ids(matcher.find(std::span<const TypeParam>())), std::vector<std::size_t>{0});
  const auto text = units<TypeParam>("xab");
  EXPECT_EQ(ids(matcher.find(std::span<const TypeParam>(text))), (std::vector<std::size_t>{0, 1}));
}

TYPED_TEST(KeywordMatcherTest, DuplicateKeywordsAreEachReported) {
  const std::vector<std::string_view> keywords = {"sum", "dot", "sum"};
  const KeywordMatcher matcher(keywords);
  const auto text = units<TypeParam>("np.sum(x)");
  // Each copy of a repeated keyword keeps its own id, so both 0 and 2 are set.
  EXPECT_EQ(ids(matcher.find(std::span<const TypeParam>(text))), (std::vector<std::size_t>{0, 2}));
}

TYPED_TEST(KeywordMatcherTest, NonAsciiUnitsNeverMatchAndBreakRuns) {
  const std::vector<std::string_view> keywords = {"ab", "a"};
  const KeywordMatcher matcher(keywords);
  // Units whose low byte equals 'a' (0x61): a matcher that truncated wide units would match them.
  std::vector<TypeParam> lookalikes = {0xE1};
  if constexpr (sizeof(TypeParam) >= 2) lookalikes.push_back(0x0161);
  if constexpr (sizeof(TypeParam) == 4) lookalikes.push_back(0x10061);
  for (const TypeParam lookalike : lookalikes) {
    // A lookalike followed by 'b' contains neither "a" nor "ab".
    const std::vector<TypeParam> text = {lookalike, 'b'};
    EXPECT_TRUE(matcher.find(std::span<const TypeParam>(text)).none()) << lookalike;
    // The 'a' alone is found, but the lookalike between it and 'b' keeps "ab" from matching.
    const std::vector<TypeParam> split = {'a', lookalike, 'b'};
    EXPECT_EQ(ids(matcher.find(std::span<const TypeParam>(split))), std::vector<std::size_t>{1});
  }
}

TEST(KeywordMatcherConstruction, RejectsNonAsciiAndTooManyKeywords) {
  const std::vector<std::string_view> non_ascii = {"caf\xc3\xa9"};
  // Only ASCII keywords are accepted, and CoreError is thrown otherwise.
  EXPECT_THROW(KeywordMatcher{non_ascii}, CoreError);
  const std::vector<std::string_view> too_many(kMaxKeywords + 1, "x");
  // One keyword more than kMaxKeywords is refused, while exactly kMaxKeywords is accepted even
  // when all are identical.
  EXPECT_THROW(KeywordMatcher{too_many}, CoreError);
  const std::vector<std::string_view> most(kMaxKeywords, "x");
  EXPECT_EQ(KeywordMatcher{most}.keyword_count(), kMaxKeywords);
}

TYPED_TEST(KeywordMatcherTest, FindsKeywordsAcrossInterleavedPieceBoundaries) {
  const std::vector<std::string_view> keywords = {"0123456789abcdefghij", "zz"};
  const KeywordMatcher matcher(keywords);
  const std::string_view keyword = keywords[0];
  for (const std::size_t size : {1024, 1025, 1027, 4099}) {
    for (std::size_t piece = 1; piece < 4; ++piece) {
      // The boundaries fall at quarters of the text. For 1024 units the first is 256, and the
      // keyword of 20 units starts anywhere from 236 to 256.
      const std::size_t boundary = size * piece / 4;
      // Every placement from wholly before the boundary to wholly after it.
      for (std::size_t start = boundary - keyword.size(); start <= boundary; ++start) {
        std::vector<TypeParam> text(size, '.');
        std::copy(keyword.begin(), keyword.end(), text.begin() + start);
        EXPECT_EQ(ids(matcher.find(std::span<const TypeParam>(text))), std::vector<std::size_t>{0})
            << size << " " << start;
      }
    }
  }
}

TYPED_TEST(KeywordMatcherTest, SearchFindsKeywordsAcrossTheBoundaryOfFedPieces) {
  const std::vector<std::string_view> keywords = {"0123456789abcdefghij", "zz"};
  const KeywordMatcher matcher(keywords);
  const std::string_view keyword = keywords[0];
  // Short and long pieces, so that both the plain and the interleaved scan carry the state.
  for (const std::size_t size : {40, 2048}) {
    // With 40 units the boundary is 20, so the keyword goes from lying wholly in the first piece
    // (start 0) to wholly in the second (start 20).
    const std::size_t boundary = size / 2;
    for (std::size_t start = boundary - keyword.size(); start <= boundary; ++start) {
      std::vector<TypeParam> text(size, '.');
      std::copy(keyword.begin(), keyword.end(), text.begin() + start);
      // A fresh Search per placement, so state carried over from an earlier text cannot produce
      // the match.
      KeywordMatcher::Search search(matcher);
      search.feed(std::span<const TypeParam>(text.data(), boundary));
      search.feed(std::span<const TypeParam>(text.data() + boundary, size - boundary));
      EXPECT_EQ(ids(search.found()), std::vector<std::size_t>{0}) << size << " " << start;
    }
  }
}

// Texts assembled from the real vocabularies, their fragments, operators, punctuation and
// non-ASCII units, checked against brute force for every keyword.
TYPED_TEST(KeywordMatcherTest, AgreesWithBruteForceOnVocabularyTexts) {
  std::vector<std::string_view> keywords;
  // Collects every word of every vocabulary into one matcher, in vocabulary order.
  for (std::size_t v = 0; v < kVocabularyCount; ++v) {
    const auto words = vocabulary_words(static_cast<Vocabulary>(v));
    keywords.insert(keywords.end(), words.begin(), words.end());
  }
  const KeywordMatcher matcher(keywords);

  // The wider lookalike values are added only when the code unit can hold them.
  std::vector<TypeParam> non_ascii = {0xE9, 0xE1, 0xFF};
  if constexpr (sizeof(TypeParam) >= 2) non_ascii.insert(non_ascii.end(), {0x0130, 0x0161, 0x2126});
  if constexpr (sizeof(TypeParam) == 4) non_ascii.insert(non_ascii.end(), {0x1F600, 0x10066});
  const std::string_view punctuation = " .()_*+-/@=:\n1e69024";

  // A fixed seed, so a failing round can be reproduced.
  std::mt19937 random(12345);
  // Draws uniformly from [0, size - 1], so size must be at least 1.
  auto pick = [&](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<TypeParam> text;
    // Mostly short texts; every tenth long enough to be scanned in interleaved pieces.
    const std::size_t pieces = round % 10 == 0 ? pick(1500) + 1 : pick(12) + 1;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      switch (pick(4)) {
        case 0: {  // a whole keyword
          const auto word = units<TypeParam>(keywords[pick(keywords.size())]);
          text.insert(text.end(), word.begin(), word.end());
          break;
        }
        case 1: {  // a fragment of a keyword
          const std::string_view word = keywords[pick(keywords.size())];
          // The fragment starts anywhere in the word and runs from one unit to the word's end.
          const std::size_t start = pick(word.size());
          const auto part = units<TypeParam>(word.substr(start, pick(word.size() - start) + 1));
          text.insert(text.end(), part.begin(), part.end());
          break;
        }
        case 2:
          text.push_back(static_cast<TypeParam>(punctuation[pick(punctuation.size())]));
          break;
        default:
          text.push_back(non_ascii[pick(non_ascii.size())]);
      }
    }
    const KeywordSet expected = naive_find<TypeParam>(keywords, text);
    // ASSERT stops the test at the first mismatch, so one broken round does not flood the output
    // with thousands more.
    ASSERT_EQ(matcher.find(std::span<const TypeParam>(text)), expected) << "round " << round;
    // The same text handed to a search in up to four consecutive pieces of any length.
    std::vector<std::size_t> cuts = {0, text.size()};
    for (std::size_t cut = pick(4); cut > 0; --cut) cuts.push_back(pick(text.size() + 1));
    // The sorted cuts always include both ends of the text. Repeated cuts make empty pieces, which
    // feed must accept.
    std::sort(cuts.begin(), cuts.end());
    KeywordMatcher::Search search(matcher);
    for (std::size_t i = 1; i < cuts.size(); ++i) {
      search.feed(std::span<const TypeParam>(text.data() + cuts[i - 1], cuts[i] - cuts[i - 1]));
    }
    ASSERT_EQ(search.found(), expected) << "round " << round << " in pieces";
  }
}

}  // namespace
}  // namespace morvane::tavrin
