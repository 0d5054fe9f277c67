// One-pass multi-keyword search (Aho-Corasick automaton) over strings of 1-, 2- or 4-byte
// code units, so that a Python string can be scanned in its own storage without re-encoding.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace morvane::tavrin {

inline constexpr std::size_t kMaxKeywords = 256;

// Bit i is set when keyword i (its position in the list given to the matcher) occurs.
using KeywordSet = std::bitset<kMaxKeywords>;

class KeywordMatcher {
 public:
  // Keywords are byte strings of code points below 128; duplicates and the empty keyword are
  // allowed. Throws std::invalid_argument for a non-ASCII keyword and std::length_error for more
  // than kMaxKeywords keywords or an automaton too large for 16-bit state numbers.
  explicit KeywordMatcher(std::span<const std::string_view> keywords);

  // The keywords that occur as a contiguous run of `text`'s code units, i.e. exactly the set for
  // which Python's `keyword in text` is true.
  template <class CodeUnit>
  KeywordSet find(std::span<const CodeUnit> text) const;

  std::size_t keyword_count() const { return keyword_count_; }

 private:
  using State = std::uint16_t;
  static constexpr State kRoot = 0;
  // Code units outside the keywords' alphabet share class 0: they lead back to the root.
  static constexpr std::uint8_t kForeignClass = 0;

  struct OutputState {
    State state;
    KeywordSet keywords;  // ending at this state, including those reached by failure links
  };

  std::size_t keyword_count_ = 0;
  std::size_t class_count_ = 1;
  std::size_t state_count_ = 1;
  std::array<std::uint8_t, 256> class_of_{};  // indexed by code units below 256
  std::vector<State> next_;                   // state_count_ x class_count_, fully resolved
  std::vector<OutputState> output_states_;
};

template <class CodeUnit>
KeywordSet KeywordMatcher::find(std::span<const CodeUnit> text) const {
  // Marking every state passed through keeps the hot loop a plain chain of table lookups; the
  // keywords are collected from the marked states afterwards.
  std::vector<std::uint8_t> visited(state_count_, 0);
  visited[kRoot] = 1;  // the empty keyword occurs in every text
  const State* next = next_.data();
  const std::size_t classes = class_count_;
  State state = kRoot;
  for (const CodeUnit unit : text) {
    std::uint8_t unit_class;
    if constexpr (sizeof(CodeUnit) == 1) {
      unit_class = class_of_[unit];
    } else {
      unit_class = unit < class_of_.size() ? class_of_[unit] : kForeignClass;
    }
    state = next[state * classes + unit_class];
    visited[state] = 1;
  }
  KeywordSet found;
  for (const OutputState& output : output_states_) {
    if (visited[output.state]) found |= output.keywords;
  }
  return found;
}

extern template KeywordSet KeywordMatcher::find(std::span<const std::uint8_t>) const;
extern template KeywordSet KeywordMatcher::find(std::span<const std::uint16_t>) const;
extern template KeywordSet KeywordMatcher::find(std::span<const std::uint32_t>) const;

}  // namespace morvane::tavrin
