// Counting the matches of a case-insensitive `\b(word|word|...)\b` pattern in ASCII text, as
// Python's regular-expression engine finds them, without running it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_error.hpp"

namespace morvane::tavrin {

// The distinct first letters of a pattern's alternatives (small letters), unused places
// repeating the first.
inline constexpr std::size_t kFirstLetters = 8;
using FirstLetters = std::array<std::uint8_t, kFirstLetters>;

namespace detail {
// Units classified at a time: one bit of a 32-bit mask each.
inline constexpr std::size_t kBlock = 32;
// For each block of kBlock units: the mask of its word units (letters, digits, `_`) and the
// mask of its units equal, in either case, to one of the first letters.
struct BlockMasks {
  std::uint32_t words;
  std::uint32_t letters;
};
using ClassifyBlocks = void (*)(const std::uint8_t* data, std::size_t blocks,
                                const FirstLetters& letters, BlockMasks* masks);
// The classifiers this processor runs, the portable one first; all give the same masks.
std::vector<ClassifyBlocks> classifiers();
}  // namespace detail

class WordAlternation {
 public:
  // `pattern` is the source of such a pattern: `\b(`, alternatives of ASCII letters, digits,
  // `_` and escaped dots (`\.`) separated by `|`, each beginning with a letter, then `)\b`.
  // Throws CoreError for any other source.
  explicit WordAlternation(std::string_view pattern);

  // The number of matches in `text` (code points below 128), counted up to `enough`. As the
  // engine does: from the left, at each position the alternatives are tried in their order
  // and the first that matches case-insensitively between two word boundaries wins; the
  // search goes on after it (matches never overlap); a position where none matches is left
  // for the next one. Word characters are ASCII letters, digits and `_`.
  std::size_t count(std::span<const std::uint8_t> text, std::size_t enough) const;

 private:
  // The length of the first alternative that matches at `position`, a word start; 0 if none.
  std::size_t match_length(std::span<const std::uint8_t> text, std::size_t position) const;

  std::vector<std::string> alternatives_;  // lower case
  FirstLetters first_letters_{};
  // By small letter ('a' + index): the alternatives beginning with it, bit i for
  // alternatives_[i], so that a candidate is compared only with those.
  std::array<std::uint32_t, 26> by_first_letter_{};
};

}  // namespace morvane::tavrin
