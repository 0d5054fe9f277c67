#include "keyword_matcher.hpp"

#include <bit>
#include <limits>

namespace morvane::tavrin {

KeywordMatcher::KeywordMatcher(std::span<const std::string_view> keywords)
    : keyword_count_(keywords.size()) {
  if (keywords.size() > kMaxKeywords) {
    throw CoreError("too many keywords for KeywordMatcher");
  }
  // A dense alphabet of the characters that occur in keywords keeps the table small.
  for (const std::string_view keyword : keywords) {
    lead_units_ = std::max(lead_units_, keyword.empty() ? 0 : keyword.size() - 1);
    for (const char ch : keyword) {
      const auto unit = static_cast<unsigned char>(ch);
      if (unit >= 128) throw CoreError("keywords must be ASCII");
      if (class_of_[unit] == kForeignClass) {
        class_of_[unit] = static_cast<std::uint8_t>(class_count_++);
      }
    }
  }
  class_of_lowered_ = class_of_;
  for (unsigned capital = 'A'; capital <= 'Z'; ++capital) {
    class_of_lowered_[capital] = class_of_[capital - 'A' + 'a'];
  }
  row_shift_ = static_cast<unsigned>(std::bit_width(class_count_ - 1));
  const std::size_t row_size = std::size_t{1} << row_shift_;

  // Trie of the keywords, one row per state; -1 marks a missing edge until the failure links
  // resolve it.
  constexpr std::int32_t kMissing = -1;
  std::vector<std::int32_t> edges(row_size, kMissing);
  std::vector<KeywordSet> ends(1);
  for (std::size_t id = 0; id < keywords.size(); ++id) {
    std::size_t state = 0;
    for (const char ch : keywords[id]) {
      const std::size_t slot = (state << row_shift_) + class_of_[static_cast<unsigned char>(ch)];
      if (edges[slot] == kMissing) {
        edges[slot] = static_cast<std::int32_t>(ends.size());
        ends.emplace_back();
        edges.resize(edges.size() + row_size, kMissing);
      }
      state = static_cast<std::size_t>(edges[slot]);
    }
    ends[state].set(id);
  }
  state_count_ = ends.size();
  if ((state_count_ << row_shift_) > std::numeric_limits<Row>::max() + std::size_t{1}) {
    throw CoreError("keyword automaton too large");
  }

  // Breadth-first, so that a state's failure target is complete before the state is expanded.
  std::vector<std::size_t> failure(state_count_, 0);
  // The queue is a vector read from the front: every state enters it once. (A deque's map
  // allocation needs a newer C++ runtime than the wheels may assume.)
  std::vector<std::size_t> pending{0};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const std::size_t state = pending[next];
    for (std::size_t unit_class = 0; unit_class < class_count_; ++unit_class) {
      const std::size_t slot = (state << row_shift_) + unit_class;
      const std::int32_t fallback =
          state == 0 ? 0 : edges[(failure[state] << row_shift_) + unit_class];
      if (edges[slot] == kMissing) {
        edges[slot] = fallback;
        continue;
      }
      const auto child = static_cast<std::size_t>(edges[slot]);
      failure[child] = static_cast<std::size_t>(fallback);
      ends[child] |= ends[failure[child]];
      pending.push_back(child);
    }
  }

  // Padding slots past the last class are never read; they lead to the root.
  next_.resize(edges.size(), kRoot);
  for (std::size_t slot = 0; slot < edges.size(); ++slot) {
    if (edges[slot] != kMissing) next_[slot] = static_cast<Row>(edges[slot] << row_shift_);
  }
  for (std::size_t state = 0; state < state_count_; ++state) {
    if (ends[state].any()) output_states_.push_back({state, ends[state]});
  }
}

KeywordMatcher::Search::Search(const KeywordMatcher& matcher)
    : matcher_(&matcher), visited_(matcher.state_count_, Visit::no) {
  visited_[kRoot] = Visit::yes;  // the empty keyword occurs in every text
}

KeywordSet KeywordMatcher::Search::found() const {
  KeywordSet found;
  for (const OutputState& output : matcher_->output_states_) {
    if (visited_[output.state] == Visit::yes) found |= output.keywords;
  }
  return found;
}

template void KeywordMatcher::Search::feed_with(const ClassTable&, std::span<const std::uint8_t>);
template void KeywordMatcher::Search::feed_with(const ClassTable&, std::span<const std::uint16_t>);
template void KeywordMatcher::Search::feed_with(const ClassTable&, std::span<const std::uint32_t>);

}  // namespace morvane::tavrin
