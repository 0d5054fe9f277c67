// Counting a word alternation as the regular-expression engine does: its order, its
// boundaries, no overlap, and the sixteen-unit blocks of the fast path.
#include "word_alternation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvane::tavrin {
namespace {

std::size_t count(const WordAlternation& pattern, std::string_view text,
                  std::size_t enough = 1000) {
  return pattern.count(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                       enough);
}

TEST(WordAlternation, FirstAlternativeThatEndsAtABoundaryWins) {
  // "ab" matches at 0 but is followed by a word unit, so "abc" is taken instead.
  const WordAlternation pattern(R"(\b(ab|abc|x\.)\b)");
  EXPECT_EQ(count(pattern, "abc ab ABC abcd xab"), 3u);
  // "x." needs a word unit after its dot.
  EXPECT_EQ(count(pattern, "x.y x. x.. x._"), 2u);
  EXPECT_EQ(count(pattern, "x."), 0u);
}

TEST(WordAlternation, MatchesDoNotOverlap) {
  // "a.b" holds the word start of "b": once "a.b" is taken, that "b" is not counted.
  const WordAlternation pattern(R"(\b(a\.b|b)\b)");
  EXPECT_EQ(count(pattern, "a.b"), 1u);
  EXPECT_EQ(count(pattern, "a.b b"), 2u);
}

TEST(WordAlternation, StopsAtEnough) {
  const WordAlternation pattern(R"(\b(fit)\b)");
  EXPECT_EQ(count(pattern, "fit fit fit fit", 2), 2u);
  EXPECT_EQ(count(pattern, "fit fit", 0), 0u);
}

TEST(WordAlternation, WordsAcrossSixteenUnitBlocks) {
  const WordAlternation pattern(R"(\b(numpy|np\.)\b)");
  // Each placement puts the word, or the unit before it, on either side of a block edge.
  for (std::size_t lead = 0; lead < 40; ++lead) {
    for (const char before : {' ', '_', 'x', '.'}) {
      std::string text(lead, ' ');
      if (lead > 0) text.back() = before;
      text += "NumPy np.x";
      const std::size_t expected = (lead == 0 || before == ' ' || before == '.') ? 2u : 1u;
      EXPECT_EQ(count(pattern, text), expected) << lead << " '" << before << "'";
    }
  }
}

TEST(WordAlternation, RefusesOtherPatterns) {
  EXPECT_THROW(WordAlternation("numpy"), CoreError);
  EXPECT_THROW(WordAlternation(R"(\b(a|)\b)"), CoreError);
  EXPECT_THROW(WordAlternation(R"(\b(_a)\b)"), CoreError);
  EXPECT_THROW(WordAlternation(R"(\b(a+)\b)"), CoreError);
}

TEST(WordAlternation, EveryClassifierGivesThePortableMasks) {
  // Every unit value at every place of a block; letters at both ends of the alphabet.
  std::vector<std::uint8_t> data(256 * 2);
  for (std::size_t index = 0; index < data.size(); ++index) {
    data[index] = static_cast<std::uint8_t>(index * 7 + index / 256);
  }
  const FirstLetters letters{'a', 'z', 'm', 'q', 'b', 'y', 'a', 'a'};
  const std::size_t blocks = data.size() / detail::kBlock;
  const std::vector<detail::ClassifyBlocks> classifiers = detail::classifiers();
  std::vector<detail::BlockMasks> expected(blocks), actual(blocks);
  classifiers.front()(data.data(), blocks, letters, expected.data());
  for (const detail::ClassifyBlocks classify : classifiers) {
    classify(data.data(), blocks, letters, actual.data());
    for (std::size_t block = 0; block < blocks; ++block) {
      EXPECT_EQ(actual[block].words, expected[block].words) << block;
      EXPECT_EQ(actual[block].letters, expected[block].letters) << block;
    }
  }
}

}  // namespace
}  // namespace morvane::tavrin
