#include "keyword_matcher.hpp"

#include <deque>
#include <limits>
#include <stdexcept>

namespace morvane::tavrin {

KeywordMatcher::KeywordMatcher(std::span<const std::string_view> keywords)
    : keyword_count_(keywords.size()) {
  if (keywords.size() > kMaxKeywords) {
    throw std::length_error("too many keywords for KeywordMatcher");
  }
  // A dense alphabet of the characters that occur in keywords keeps the table small.
  for (const std::string_view keyword : keywords) {
    for (const char ch : keyword) {
      const auto unit = static_cast<unsigned char>(ch);
      if (unit >= 128) throw std::invalid_argument("keywords must be ASCII");
      if (class_of_[unit] == kForeignClass)
        class_of_[unit] = static_cast<std::uint8_t>(class_count_++);
    }
  }

  // Trie of the keywords; -1 marks a missing edge until the failure links resolve it.
  constexpr std::int32_t kMissing = -1;
  std::vector<std::int32_t> edges(class_count_, kMissing);
  std::vector<KeywordSet> ends(1);
  for (std::size_t id = 0; id < keywords.size(); ++id) {
    std::int32_t state = kRoot;
    for (const char ch : keywords[id]) {
      const std::size_t slot = state * class_count_ + class_of_[static_cast<unsigned char>(ch)];
      if (edges[slot] == kMissing) {
        edges[slot] = static_cast<std::int32_t>(ends.size());
        ends.emplace_back();
        edges.resize(edges.size() + class_count_, kMissing);
      }
      state = edges[slot];
    }
    ends[state].set(id);
  }
  state_count_ = ends.size();
  if (state_count_ > std::numeric_limits<State>::max() + std::size_t{1}) {
    throw std::length_error("keyword automaton too large");
  }

  // Breadth-first, so that a state's failure target is complete before the state is expanded.
  std::vector<std::int32_t> failure(state_count_, kRoot);
  std::deque<std::int32_t> pending{kRoot};
  while (!pending.empty()) {
    const std::int32_t state = pending.front();
    pending.pop_front();
    for (std::size_t unit_class = 0; unit_class < class_count_; ++unit_class) {
      const std::size_t slot = state * class_count_ + unit_class;
      const std::int32_t fallback =
          state == kRoot ? kRoot : edges[failure[state] * class_count_ + unit_class];
      if (edges[slot] == kMissing) {
        edges[slot] = fallback;
        continue;
      }
      const std::int32_t child = edges[slot];
      failure[child] = fallback;
      ends[child] |= ends[fallback];
      pending.push_back(child);
    }
  }

  next_.assign(edges.begin(), edges.end());
  for (std::size_t state = 0; state < state_count_; ++state) {
    if (ends[state].any()) output_states_.push_back({static_cast<State>(state), ends[state]});
  }
}

template KeywordSet KeywordMatcher::find(std::span<const std::uint8_t>) const;
template KeywordSet KeywordMatcher::find(std::span<const std::uint16_t>) const;
template KeywordSet KeywordMatcher::find(std::span<const std::uint32_t>) const;

}  // namespace morvane::tavrin
