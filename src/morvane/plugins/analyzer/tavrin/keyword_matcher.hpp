// One-pass multi-keyword search (Aho-Corasick automaton) over strings of 1-, 2- or 4-byte
// code units, so that a Python string can be scanned in its own storage without re-encoding.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace morvane::tavrin {

inline constexpr std::size_t kMaxKeywords = 256;

// Bit i is set when keyword i (its position in the list given to the matcher) occurs.
using KeywordSet = std::bitset<kMaxKeywords>;

// A keyword list the matcher cannot take. Not one of the standard exceptions with a message:
// their constructors belong to C++ runtimes newer (GCC 5) than the oldest the wheels run on.
class KeywordListError : public std::exception {
 public:
  explicit KeywordListError(const char* message) noexcept : message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;
};

class KeywordMatcher {
 public:
  // Keywords are byte strings of code points below 128; duplicates and the empty keyword are
  // allowed. Throws KeywordListError for a non-ASCII keyword, for more than kMaxKeywords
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

  template <class CodeUnit>
  std::uint8_t class_of(CodeUnit unit) const {
    if constexpr (sizeof(CodeUnit) == 1) {
      return class_of_[unit];
    } else {
      return unit < class_of_.size() ? class_of_[unit] : kForeignClass;
    }
  }

  // One transition, marking the state reached.
  template <class CodeUnit>
  Row step(Row row, CodeUnit unit, std::uint8_t* visited) const {
    row = next_[row + class_of(unit)];
    visited[row >> row_shift_] = 1;
    return row;
  }

  template <class CodeUnit>
  Row scan(const CodeUnit* begin, const CodeUnit* end, Row row, std::uint8_t* visited) const {
    for (const CodeUnit* unit = begin; unit != end; ++unit) row = step(row, *unit, visited);
    return row;
  }

  std::size_t keyword_count_ = 0;
  std::size_t lead_units_ = 0;  // the longest keyword's length less one
  std::size_t class_count_ = 1;
  unsigned row_shift_ = 0;  // rows are padded to a power of two
  std::size_t state_count_ = 1;
  std::array<std::uint8_t, 256> class_of_{};  // indexed by code units below 256
  std::vector<Row> next_;                     // one row per state, fully resolved
  std::vector<OutputState> output_states_;
};

// Finds the keywords of the pieces joined, those that straddle a boundary included, without
// the joined text.
class KeywordMatcher::Search {
 public:
  explicit Search(const KeywordMatcher& matcher);
  template <class CodeUnit>
  void feed(std::span<const CodeUnit> piece);
  KeywordSet found() const;

 private:
  const KeywordMatcher* matcher_;
  std::vector<std::uint8_t> visited_;  // by state: passed through
  Row row_ = kRoot;                    // the state after the pieces so far
};

template <class CodeUnit>
KeywordSet KeywordMatcher::find(std::span<const CodeUnit> text) const {
  Search search(*this);
  search.feed(text);
  return search.found();
}

template <class CodeUnit>
void KeywordMatcher::Search::feed(std::span<const CodeUnit> text) {
  // Marking every state passed through keeps the hot loop a plain chain of table lookups; the
  // keywords are collected from the marked states afterwards.
  const KeywordMatcher& matcher = *matcher_;
  std::uint8_t* visited = visited_.data();
  const CodeUnit* data = text.data();
  const std::size_t size = text.size();
  if (size < kStreams * kMinUnitsPerStream) {
    row_ = matcher.scan(data, data + size, row_, visited);
    return;
  }
  // Piece i reports the occurrences that end in [size * i / kStreams, size * (i + 1) /
  // kStreams). The first goes on from the state the earlier text left; each other starts
  // lead_units_ units early, from the root, so that it also sees every such occurrence that
  // begins in the piece before. As a piece is longer than any keyword, the last one ends in
  // the state a single scan of the whole text would reach.
  const CodeUnit* position[kStreams];
  const CodeUnit* end[kStreams];
  Row row[kStreams];
  std::size_t common = size;
  for (std::size_t i = 0; i < kStreams; ++i) {
    const std::size_t first_end = size * i / kStreams;
    const std::size_t lead = std::min(first_end, matcher.lead_units_);
    position[i] = data + first_end - lead;
    end[i] = data + size * (i + 1) / kStreams;
    row[i] = i == 0 ? row_ : kRoot;
    common = std::min(common, static_cast<std::size_t>(end[i] - position[i]));
  }
  for (std::size_t offset = 0; offset < common; ++offset) {
    for (std::size_t i = 0; i < kStreams; ++i) {
      row[i] = matcher.step(row[i], position[i][offset], visited);
    }
  }
  for (std::size_t i = 0; i < kStreams; ++i) {
    row[i] = matcher.scan(position[i] + common, end[i], row[i], visited);
  }
  row_ = row[kStreams - 1];
}

extern template void KeywordMatcher::Search::feed(std::span<const std::uint8_t>);
extern template void KeywordMatcher::Search::feed(std::span<const std::uint16_t>);
extern template void KeywordMatcher::Search::feed(std::span<const std::uint32_t>);

}  // namespace morvane::tavrin
