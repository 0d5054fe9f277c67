// One-pass multi-keyword search (Aho-Corasick automaton) over strings of 1-, 2- or 4-byte
// code units, so that a Python string can be scanned in its own storage without re-encoding.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core_error.hpp"

namespace morvane::tavrin {

inline constexpr std::size_t kMaxKeywords = 256;

// Bit i is set when keyword i (its position in the list given to the matcher) occurs.
using KeywordSet = std::bitset<kMaxKeywords>;

class KeywordMatcher {
 public:
  // Keywords are byte strings of code points below 128; duplicates and the empty keyword are
  // allowed. Throws CoreError for a non-ASCII keyword, for more than kMaxKeywords
  // keywords or for an automaton whose table does not fit 16-bit row offsets.
  explicit KeywordMatcher(std::span<const std::string_view> keywords);

  // A search over a text handed over in consecutive pieces (defined below).
  class Search;

  // The keywords that occur as a contiguous run of `text`'s code units, i.e. exactly the set for
  // which Python's `keyword in text` is true.
  template <class CodeUnit>
  KeywordSet find(std::span<const CodeUnit> text) const;

  std::size_t keyword_count() const { return keyword_count_; }

 private:
  // A state is held as the offset of its row in the transition table (state << row_shift_), so
  // that a step is one add and one load with no multiplication on the dependency chain.
  using Row = std::uint16_t;
  static constexpr Row kRoot = 0;
  // Code units outside the keywords' alphabet share class 0: they lead back to the root.
  static constexpr std::uint8_t kForeignClass = 0;
  // Long texts are cut into this many overlapping pieces scanned in one interleaved loop, so
  // that the processor works on independent lookup chains at once.
  static constexpr std::size_t kStreams = 4;
  static constexpr std::size_t kMinUnitsPerStream = 256;

  struct OutputState {
    std::size_t state;
    KeywordSet keywords;  // ending at this state, including those reached by failure links
  };

  // A mark per state, of its own type rather than a character type: a store through a
  // character pointer may alias anything, which would make the compiler reload the tables
  // after every step.
  enum class Visit : std::uint8_t { no, yes };
  using ClassTable = std::array<std::uint8_t, 256>;  // indexed by code units below 256

  // What the scan loop reads, copied into locals so that they live in registers.
  struct Tables {
    const Row* next;
    const std::uint8_t* class_of;
    unsigned row_shift;
    Visit* visited;

    template <class CodeUnit>
    std::uint8_t class_of_unit(CodeUnit unit) const {
      if constexpr (sizeof(CodeUnit) == 1) {
        return class_of[unit];
      } else {
        return unit < 256 ? class_of[unit] : kForeignClass;
      }
    }
    // One transition, marking the state reached. Rows are widened to size_t in registers,
    // so that indexing needs no sign extension.
    template <class CodeUnit>
    std::size_t step(std::size_t row, CodeUnit unit) const {
      row = next[row + class_of_unit(unit)];
      visited[row >> row_shift] = Visit::yes;
      return row;
    }
    template <class CodeUnit>
    std::size_t scan(const CodeUnit* begin, const CodeUnit* end, std::size_t row) const {
      for (const CodeUnit* unit = begin; unit != end; ++unit) row = step(row, *unit);
      return row;
    }
  };

  std::size_t keyword_count_ = 0;
  std::size_t lead_units_ = 0;  // the longest keyword's length less one
  std::size_t class_count_ = 1;
  unsigned row_shift_ = 0;  // rows are padded to a power of two
  std::size_t state_count_ = 1;
  ClassTable class_of_{};
  // The same with each ASCII capital in its small letter's class: scanning with it scans the
  // text's str.lower() when every code unit is below 256.
  ClassTable class_of_lowered_{};
  std::vector<Row> next_;  // one row per state, fully resolved
  std::vector<OutputState> output_states_;
};

// Finds the keywords of the pieces joined, those that straddle a boundary included, without
// the joined text.
class KeywordMatcher::Search {
 public:
  explicit Search(const KeywordMatcher& matcher);
  template <class CodeUnit>
  void feed(std::span<const CodeUnit> piece) {
    feed_with(matcher_->class_of_, piece);
  }
  // Feeds the str.lower() of a piece whose code points are all below 256, without lowering
  // it: str.lower() maps each such code point to one code point, ASCII capitals to their
  // small letters and every other one to itself or to a code point outside the keywords'
  // ASCII alphabet.
  void feed_lowered(std::span<const std::uint8_t> piece) {
    feed_with(matcher_->class_of_lowered_, piece);
  }
  KeywordSet found() const;

 private:
  template <class CodeUnit>
  void feed_with(const ClassTable& classes, std::span<const CodeUnit> piece);

  const KeywordMatcher* matcher_;
  std::vector<Visit> visited_;  // by state: passed through
  Row row_ = kRoot;             // the state after the pieces so far
};

template <class CodeUnit>
KeywordSet KeywordMatcher::find(std::span<const CodeUnit> text) const {
  Search search(*this);
  search.feed(text);
  return search.found();
}

template <class CodeUnit>
void KeywordMatcher::Search::feed_with(const ClassTable& classes, std::span<const CodeUnit> text) {
  // Marking every state passed through keeps the hot loop a plain chain of table lookups; the
  // keywords are collected from the marked states afterwards.
  const KeywordMatcher& matcher = *matcher_;
  const Tables tables{matcher.next_.data(), classes.data(), matcher.row_shift_, visited_.data()};
  const CodeUnit* data = text.data();
  const std::size_t size = text.size();
  if (size < kStreams * kMinUnitsPerStream) {
    row_ = static_cast<Row>(tables.scan(data, data + size, row_));
    return;
  }
  // Piece i reports the occurrences that end in [size * i / kStreams, size * (i + 1) /
  // kStreams). The first goes on from the state the earlier text left; each other starts
  // lead_units_ units early, from the root, so that it also sees every such occurrence that
  // begins in the piece before. As a piece is longer than any keyword, the last one ends in
  // the state a single scan of the whole text would reach.
  const CodeUnit* position[kStreams];
  const CodeUnit* end[kStreams];
  std::size_t row[kStreams];
  std::size_t common = size;
  for (std::size_t i = 0; i < kStreams; ++i) {
    const std::size_t first_end = size * i / kStreams;
    const std::size_t lead = std::min(first_end, matcher.lead_units_);
    position[i] = data + first_end - lead;
    end[i] = data + size * (i + 1) / kStreams;
    row[i] = i == 0 ? row_ : kRoot;
    common = std::min(common, static_cast<std::size_t>(end[i] - position[i]));
  }
  // Written out per piece, each piece's start and state in a local of its own: held in arrays
  // they were kept in memory and reloaded at every step.
  static_assert(kStreams == 4);
  const CodeUnit *const piece0 = position[0], *const piece1 = position[1],
                        *const piece2 = position[2], *const piece3 = position[3];
  std::size_t row0 = row[0], row1 = row[1], row2 = row[2], row3 = row[3];
  for (std::size_t offset = 0; offset < common; ++offset) {
    row0 = tables.step(row0, piece0[offset]);
    row1 = tables.step(row1, piece1[offset]);
    row2 = tables.step(row2, piece2[offset]);
    row3 = tables.step(row3, piece3[offset]);
  }
  row[0] = row0;
  row[1] = row1;
  row[2] = row2;
  row[3] = row3;
  for (std::size_t i = 0; i < kStreams; ++i) {
    row[i] = tables.scan(position[i] + common, end[i], row[i]);
  }
  row_ = static_cast<Row>(row[kStreams - 1]);
}

extern template void KeywordMatcher::Search::feed_with(const ClassTable&,
                                                       std::span<const std::uint8_t>);
extern template void KeywordMatcher::Search::feed_with(const ClassTable&,
                                                       std::span<const std::uint16_t>);
extern template void KeywordMatcher::Search::feed_with(const ClassTable&,
                                                       std::span<const std::uint32_t>);

}  // namespace morvane::tavrin
