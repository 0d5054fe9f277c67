#include "word_alternation.hpp"

#include <algorithm>
#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace morvane::tavrin {

namespace {

constexpr bool is_letter(std::uint8_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z');
}

constexpr bool is_word(std::uint8_t unit) {
  return is_letter(unit) || (unit >= '0' && unit <= '9') || unit == '_';
}

constexpr std::uint8_t lower(std::uint8_t unit) {
  return unit >= 'A' && unit <= 'Z' ? static_cast<std::uint8_t>(unit - 'A' + 'a') : unit;
}

bool word_at(std::span<const std::uint8_t> text, std::size_t position) {
  return position < text.size() && is_word(text[position]);
}

using detail::BlockMasks;
using detail::ClassifyBlocks;
using detail::kBlock;

void classify_blocks_scalar(const std::uint8_t* data, std::size_t blocks,
                            const FirstLetters& letters, BlockMasks* masks) {
  for (std::size_t block = 0; block < blocks; ++block) {
    BlockMasks& out = masks[block] = {};
    for (std::size_t index = 0; index < kBlock; ++index) {
      const std::uint8_t unit = data[block * kBlock + index];
      out.words |= std::uint32_t{is_word(unit)} << index;
      const bool wanted = std::find(letters.begin(), letters.end(), lower(unit)) != letters.end();
      out.letters |= std::uint32_t{wanted} << index;
    }
  }
}

#if defined(__x86_64__)
// The same with vector instructions, sixteen units (SSE2, in every x86-64 processor) or
// thirty-two (AVX2) at a time. A unit in [low, low + count) is found by one signed
// comparison after adding 0x80 - low (modulo 256); letters of either case become small letters
// under
// `| 0x20`, and no other unit becomes one ('@' to '`' and '{' and above stay outside 'a' to
// 'z').
void classify_blocks_sse2(const std::uint8_t* data, std::size_t blocks, const FirstLetters& letters,
                          BlockMasks* masks) {
  __m128i wanted_letters[kFirstLetters];
  for (std::size_t index = 0; index < kFirstLetters; ++index) {
    wanted_letters[index] = _mm_set1_epi8(static_cast<char>(letters[index]));
  }
  for (std::size_t half = 0; half < blocks * 2; ++half) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + half * 16));
    const __m128i folded = _mm_or_si128(units, _mm_set1_epi8(0x20));
    const __m128i letter =
        _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                       _mm_set1_epi8(-128 + 26));
    const __m128i digit =
        _mm_cmplt_epi8(_mm_add_epi8(units, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                       _mm_set1_epi8(-128 + 10));
    const __m128i words =
        _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(units, _mm_set1_epi8('_')));
    __m128i wanted = _mm_cmpeq_epi8(folded, wanted_letters[0]);
    for (std::size_t index = 1; index < kFirstLetters; ++index) {
      wanted = _mm_or_si128(wanted, _mm_cmpeq_epi8(folded, wanted_letters[index]));
    }
    const unsigned shift = (half % 2) * 16;
    BlockMasks& out = masks[half / 2];
    if (shift == 0) out = {};
    out.words |= static_cast<std::uint32_t>(_mm_movemask_epi8(words)) << shift;
    out.letters |= static_cast<std::uint32_t>(_mm_movemask_epi8(wanted)) << shift;
  }
}

__attribute__((target("avx2"))) void classify_blocks_avx2(const std::uint8_t* data,
                                                          std::size_t blocks,
                                                          const FirstLetters& letters,
                                                          BlockMasks* masks) {
  __m256i wanted_letters[kFirstLetters];
  for (std::size_t index = 0; index < kFirstLetters; ++index) {
    wanted_letters[index] = _mm256_set1_epi8(static_cast<char>(letters[index]));
  }
  for (std::size_t block = 0; block < blocks; ++block) {
    const __m256i units =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block * kBlock));
    const __m256i folded = _mm256_or_si256(units, _mm256_set1_epi8(0x20));
    const __m256i letter =
        _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26),
                          _mm256_add_epi8(folded, _mm256_set1_epi8(static_cast<char>(0x80 - 'a'))));
    const __m256i digit =
        _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 10),
                          _mm256_add_epi8(units, _mm256_set1_epi8(static_cast<char>(0x80 - '0'))));
    const __m256i words = _mm256_or_si256(_mm256_or_si256(letter, digit),
                                          _mm256_cmpeq_epi8(units, _mm256_set1_epi8('_')));
    __m256i wanted = _mm256_cmpeq_epi8(folded, wanted_letters[0]);
    for (std::size_t index = 1; index < kFirstLetters; ++index) {
      wanted = _mm256_or_si256(wanted, _mm256_cmpeq_epi8(folded, wanted_letters[index]));
    }
    masks[block] = {static_cast<std::uint32_t>(_mm256_movemask_epi8(words)),
                    static_cast<std::uint32_t>(_mm256_movemask_epi8(wanted))};
  }
}

#endif

ClassifyBlocks choose_classifier() {
  return detail::classifiers().back();
}

// Calls `visit(position)` for each word start of `text` (a word unit after a non-word one,
// or first) that is one of `letters` in either case, in order, until visit returns false.
template <class Visit>
void for_each_candidate(std::span<const std::uint8_t> text, const FirstLetters& letters,
                        Visit&& visit) {
  static const ClassifyBlocks classify = choose_classifier();
  constexpr std::size_t kBatch = 64;  // blocks classified per call
  BlockMasks masks[kBatch];
  std::uint32_t word_before = 0;  // 1 when the unit before the block is a word unit
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t whole = (text.size() - position) / kBlock;
    std::size_t blocks = std::min(whole, kBatch);
    if (blocks == 0) {
      // The last units, fewer than a block: classified from a copy padded with spaces.
      std::uint8_t tail[kBlock];
      std::fill(std::begin(tail), std::end(tail), std::uint8_t{' '});
      std::copy(text.begin() + static_cast<std::ptrdiff_t>(position), text.end(), tail);
      classify_blocks_scalar(tail, 1, letters, masks);
      blocks = 1;
    } else {
      classify(text.data() + position, blocks, letters, masks);
    }
    for (std::size_t block = 0; block < blocks; ++block, position += kBlock) {
      const std::uint32_t words = masks[block].words;
      std::uint32_t candidates = words & ~((words << 1) | word_before) & masks[block].letters;
      word_before = words >> (kBlock - 1);
      while (candidates != 0) {
        const auto offset = static_cast<std::size_t>(std::countr_zero(candidates));
        candidates &= candidates - 1;
        if (position + offset >= text.size() || !visit(position + offset)) return;
      }
    }
  }
}

}  // namespace

std::vector<ClassifyBlocks> detail::classifiers() {
  std::vector<ClassifyBlocks> available{classify_blocks_scalar};
#if defined(__x86_64__)
  available.push_back(classify_blocks_sse2);
  if (__builtin_cpu_supports("avx2")) available.push_back(classify_blocks_avx2);
#endif
  return available;
}

WordAlternation::WordAlternation(std::string_view pattern) {
  constexpr std::string_view head = R"(\b()", tail = R"()\b)";
  if (!pattern.starts_with(head) || !pattern.ends_with(tail)) {
    throw CoreError("not a word alternation");
  }
  pattern = pattern.substr(head.size(), pattern.size() - head.size() - tail.size());
  std::string alternative;
  std::size_t letter_count = 0;
  for (std::size_t index = 0; index <= pattern.size(); ++index) {
    if (index == pattern.size() || pattern[index] == '|') {
      if (alternative.empty() || !is_letter(static_cast<std::uint8_t>(alternative[0]))) {
        throw CoreError("an alternative must begin with a letter");
      }
      const auto first = static_cast<std::uint8_t>(alternative[0]);
      const auto known = first_letters_.begin() + static_cast<std::ptrdiff_t>(letter_count);
      if (std::find(first_letters_.begin(), known, first) == known) {
        if (letter_count == kFirstLetters) throw CoreError("too many first letters");
        first_letters_[letter_count++] = first;
      }
      if (alternatives_.size() == 32) throw CoreError("too many alternatives");
      by_first_letter_[first - 'a'] |= std::uint32_t{1} << alternatives_.size();
      alternatives_.push_back(std::move(alternative));
      alternative.clear();
      continue;
    }
    auto unit = static_cast<std::uint8_t>(pattern[index]);
    if (unit == '\\' && index + 1 < pattern.size() && pattern[index + 1] == '.') {
      unit = static_cast<std::uint8_t>(pattern[++index]);
    } else if (!is_word(unit)) {
      throw CoreError("unsupported character in alternative");
    }
    alternative.push_back(static_cast<char>(lower(unit)));
  }
  // The unused places repeat a letter already there, so that every place can be tested.
  std::fill(first_letters_.begin() + static_cast<std::ptrdiff_t>(letter_count),
            first_letters_.end(), first_letters_[0]);
}

std::size_t WordAlternation::match_length(std::span<const std::uint8_t> text,
                                          std::size_t position) const {
  // The candidate's first unit is a letter (see for_each_candidate); the alternatives that
  // begin with it are tried in their order, lowest bit first.
  for (std::uint32_t tried = by_first_letter_[lower(text[position]) - 'a']; tried != 0;
       tried &= tried - 1) {
    const std::string& alternative =
        alternatives_[static_cast<std::size_t>(std::countr_zero(tried))];
    const std::size_t end = position + alternative.size();
    if (end > text.size()) continue;
    std::size_t index = 1;
    while (index < alternative.size() &&
           lower(text[position + index]) == static_cast<std::uint8_t>(alternative[index])) {
      ++index;
    }
    // The closing boundary: the last unit matched and the next one differ in wordness.
    if (index == alternative.size() && is_word(text[end - 1]) != word_at(text, end)) {
      return alternative.size();
    }
  }
  return 0;
}

std::size_t WordAlternation::count(std::span<const std::uint8_t> text, std::size_t enough) const {
  // Every alternative begins with a letter, so a match begins at a word start (the opening
  // boundary) with one of their first letters.
  std::size_t found = 0;
  std::size_t resume = 0;  // matches do not overlap: the next one begins here or later
  if (enough == 0) return 0;
  for_each_candidate(text, first_letters_, [&](std::size_t position) {
    if (position < resume) return true;
    const std::size_t length = match_length(text, position);
    if (length != 0) {
      ++found;
      resume = position + length;
    }
    return found < enough;
  });
  return found;
}

}  // namespace morvane::tavrin
