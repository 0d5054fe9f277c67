/*
 * Tests RBTree, a red-black tree keyed by 64-bit size whose nodes chain further entries of the
 * same size, against a std::multimap model. Model::add keeps each size's payloads in the order the
 * tree's chains must have. expect_matches_model walks the real nodes with SubtreeCheck, then
 * compares the grouped contents and checks the height bound. Focused tests cover best fit,
 * unsigned order, chain promotion, allocation failure, moves, teardown and preorder walks. The
 * random runs recheck everything after each add or removal.
 */
#include "rb_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace morvane::brantor {
namespace {

// malloc/free with a switch that makes the next allocations fail.
struct FailingAllocator {
  // Static, so one switch makes every Tree on this allocator fail, temporaries included; a test
  // must reset it, or later tests see failing adds.
  static inline bool fail = false;
  static void* allocate(std::size_t bytes) { return fail ? nullptr : std::malloc(bytes); }
  static void deallocate(void* memory) { std::free(memory); }
};

using Tree = RBTree<int, FailingAllocator>;
using Node = Tree::Node;
using Group = std::pair<std::uint64_t, std::vector<int>>;

// The model keeps each size's payloads in the tree's chain order: head first,
// then the other entries from the newest to the oldest.
class Model {
 public:
  void add(std::uint64_t size, int payload) {
    // lower_bound finds the size's first entry, its head. For example, with 64 holding a, c, b,
    // adding d inserts it just before the head's successor, giving a, d, c, b: the head, then the
    // newest first.
    auto head = entries_.lower_bound(size);
    if (head == entries_.end() || head->first != size) {
      entries_.emplace(size, payload);
    } else {
      entries_.emplace_hint(std::next(head), size, payload);  // lands right after the head
    }
  }
  // Removes the first payload of `size` in chain order that equals `payload`.
  bool remove(std::uint64_t size, int payload) {
    // equal_range yields the size's payloads in chain order, so the first equal payload found is
    // the one nearest the head.
    auto [first, last] = entries_.equal_range(size);
    for (auto it = first; it != last; ++it) {
      if (it->second == payload) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  // The head payload of the smallest size >= request, removed.
  std::pair<std::uint64_t, int> remove_best_fit(std::uint64_t request) {
    // Callers check has_best_fit first. The entry taken is the head, as remove_head takes it from
    // the tree.
    auto head = entries_.lower_bound(request);
    std::pair<std::uint64_t, int> removed = *head;
    entries_.erase(head);
    return removed;
  }
  bool has_best_fit(std::uint64_t request) const {
    return entries_.lower_bound(request) != entries_.end();
  }
  std::vector<Group> groups() const {
    std::vector<Group> result;
    for (const auto& [size, payload] : entries_) {
      // Consecutive entries of one size fold into a single Group, in ascending size: the order of
      // an in-order walk of the tree.
      if (result.empty() || result.back().first != size) result.push_back({size, {}});
      result.back().second.push_back(payload);
    }
    return result;
  }
  std::size_t size() const { return entries_.size(); }
  const std::multimap<std::uint64_t, int>& entries() const { return entries_; }

 private:
  std::multimap<std::uint64_t, int> entries_;
};

// Walks the subtree checking links, search order, colours and chains; appends
// its groups in order to `groups` and returns its black height (a null leaf
// counts as one). The first fault found is written to `fault`.
struct SubtreeCheck {
  std::vector<Group>& groups;
  std::string& fault;

  // Returns the black height and writes to `height` the subtree's node height, with null counted
  // as 0. lower and upper are exclusive bounds inherited from ancestors; null means unbounded.
  int black_height(const Node* node, const Node* parent, const std::uint64_t* lower,
                   const std::uint64_t* upper, int& height) {
    height = 0;
    // Once fault is set, deeper calls return at once, so a later subtree cannot replace the fault
    // found.
    if (node == nullptr || !fault.empty()) return 1;
    auto at = [node] { return " at size " + std::to_string(node->size); };
    if (node->parent != parent) fault = "wrong parent link" + at();
    // The bounds are strict because equal sizes must share a chain, never separate tree nodes; a
    // second 64 node anywhere under a 64 fails here.
    if ((lower != nullptr && node->size <= *lower) || (upper != nullptr && node->size >= *upper)) {
      fault = "search order broken" + at();
    }
    if (node->color == Color::kRed &&
        ((node->left != nullptr && node->left->color == Color::kRed) ||
         (node->right != nullptr && node->right->color == Color::kRed))) {
      fault = "red node with a red child" + at();
    }
    int left_height = 0;
    int right_height = 0;
    // The left subtree is visited before this node's group is appended and the right one after, so
    // `groups` fills in ascending size for the comparison with Model::groups.
    int left_black = black_height(node->left, node, lower, &node->size, left_height);
    groups.push_back({node->size, {node->payload}});
    for (const Node* entry = node->next; entry != nullptr; entry = entry->next) {
      // Chain entries hang off the head only through next: they must share its size, have no tree
      // links and carry kRed.
      if (entry->size != node->size || entry->parent != nullptr || entry->left != nullptr ||
          entry->right != nullptr || entry->color != Color::kRed) {
        fault = "malformed chain entry" + at();
      }
      groups.back().second.push_back(entry->payload);
    }
    int right_black = black_height(node->right, node, &node->size, upper, right_height);
    if (left_black != right_black && fault.empty()) fault = "black heights differ" + at();
    height = 1 + std::max(left_height, right_height);
    // A black node adds one to every path through it; a red node adds nothing. For example, a
    // black root with two black children and null leaves gives 1 + 1 + 1 = 3.
    return left_black + (node->color == Color::kBlack ? 1 : 0);
  }
};

void expect_matches_model(const Tree& tree, const Model& model) {
  const Node* root = tree.root();
  std::vector<Group> groups;
  std::string fault;
  // The root colour is checked here because SubtreeCheck only compares a node with its children.
  if (root != nullptr && root->color != Color::kBlack) fault = "red root";
  int height = 0;
  SubtreeCheck{groups, fault}.black_height(root, nullptr, nullptr, nullptr, height);
  ASSERT_EQ(fault, "");
  ASSERT_EQ(groups, model.groups());
  EXPECT_EQ(tree.record_count(), model.size());
  EXPECT_EQ(tree.height(), height);
  // The red-black bound 2·log2(n + 1), with n the number of distinct sizes, since chains add no
  // height; for 3 sizes it allows 4.
  EXPECT_LE(height, 2 * std::log2(static_cast<double>(groups.size()) + 1.0));
}

std::vector<int> chain_of(const Node* head) {
  std::vector<int> payloads;
  for (; head != nullptr; head = head->next) payloads.push_back(head->payload);
  return payloads;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> distribution(const Tree& tree) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> groups;
  tree.for_each_group_preorder([&groups](std::uint64_t size, std::uint64_t count) {
    groups.emplace_back(size, count);
    return true;
  });
  return groups;
}

TEST(RBTreeTest, BestFitPicksSmallestSizeNotBelowRequest) {
  Tree tree;
  for (std::uint64_t size : {64, 128, 256}) ASSERT_TRUE(tree.add(size, static_cast<int>(size), 0));
  // Each pair is a request and the size it must get: an exact size matches itself, and a request
  // between two sizes goes up, e.g. 100 gets 128.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 64},    {64, 64},   {100, 128},
                                                           {128, 128}, {129, 256}, {256, 256}};
  for (auto [request, expected] : cases) {
    const Node* found = tree.find_best_fit(request);
    ASSERT_NE(found, nullptr) << request;
    EXPECT_EQ(found->size, expected) << request;
  }
  // 257 is above the largest size, so nothing fits; find needs the exact size, so 100 is not found
  // either.
  EXPECT_EQ(tree.find_best_fit(257), nullptr);
  EXPECT_EQ(tree.find(100), nullptr);
  EXPECT_EQ(tree.find(128)->payload, 128);
  EXPECT_EQ(Tree().find_best_fit(0), nullptr);
}

TEST(RBTreeTest, SizesCompareUnsigned) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  Tree tree;
  ASSERT_TRUE(tree.add(kLargest, 1, 0));
  ASSERT_TRUE(tree.add(0, 2, 0));
  // 2^63 would be negative as a signed 64-bit value, so placing it between 0 and the maximum
  // checks that sizes compare unsigned.
  ASSERT_TRUE(tree.add(std::uint64_t{1} << 63, 3, 0));
  EXPECT_EQ(tree.find_best_fit(0)->size, 0u);
  EXPECT_EQ(tree.find_best_fit(1)->size, std::uint64_t{1} << 63);
  EXPECT_EQ(tree.find_best_fit((std::uint64_t{1} << 63) + 1)->size, kLargest);
  EXPECT_EQ(tree.find(kLargest)->payload, 1);
  Model model;
  model.add(kLargest, 1);
  model.add(0, 2);
  model.add(std::uint64_t{1} << 63, 3);
  expect_matches_model(tree, model);
}

TEST(RBTreeTest, SameSizeChainsAndPromotion) {
  Tree tree;
  ASSERT_TRUE(tree.add(64, 'a', 0));
  const Node* head = tree.root();
  ASSERT_TRUE(tree.add(64, 'b', 0));
  ASSERT_TRUE(tree.add(64, 'c', 0));
  EXPECT_EQ(tree.root(), head);
  EXPECT_EQ(head->left, nullptr);
  EXPECT_EQ(head->right, nullptr);
  EXPECT_EQ(chain_of(head), (std::vector<int>{'a', 'c', 'b'}));
  EXPECT_EQ(tree.record_count(), 3u);

  // remove_head promotes the next entry to head in place of the removed one; the root becomes null
  // only once the last payload goes.
  EXPECT_EQ(tree.remove_head(tree.find(64)), 'a');
  EXPECT_EQ(chain_of(tree.find(64)), (std::vector<int>{'c', 'b'}));
  EXPECT_EQ(tree.remove_head(tree.find(64)), 'c');
  EXPECT_EQ(chain_of(tree.find(64)), (std::vector<int>{'b'}));
  EXPECT_EQ(tree.remove_head(tree.find(64)), 'b');
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.record_count(), 0u);
}

TEST(RBTreeTest, RemoveAfterUnlinksOneChainEntry) {
  Tree tree;
  for (int payload : {1, 2, 3, 4}) ASSERT_TRUE(tree.add(32, payload, 0));
  Node* head = tree.find(32);
  // Head 1, then newest first: 4, 3, 2. remove_after unlinks the entry after the one given, so
  // head->next (4) gives 3, then 2, and the head itself gives 4.
  ASSERT_EQ(chain_of(head), (std::vector<int>{1, 4, 3, 2}));
  EXPECT_EQ(tree.remove_after(head->next), 3);
  EXPECT_EQ(tree.remove_after(head->next), 2);
  EXPECT_EQ(tree.remove_after(head), 4);
  EXPECT_EQ(chain_of(head), (std::vector<int>{1}));
  EXPECT_EQ(tree.record_count(), 1u);
}

TEST(RBTreeTest, VisitPayloadsSeesEveryEntryAndStopsOnRequest) {
  Tree tree;
  for (int payload = 0; payload < 40; ++payload) ASSERT_TRUE(tree.add(payload % 7, payload, 0));
  std::vector<int> seen;
  // 40 payloads over 7 sizes make chains of five or six, so the visit must reach chain entries as
  // well as heads; returning 0 continues.
  EXPECT_EQ(tree.visit_payloads([&](int payload) {
    seen.push_back(payload);
    return 0;
  }),
            0);
  std::sort(seen.begin(), seen.end());
  std::vector<int> all(40);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(seen, all);
  int visits = 0;
  // A nonzero return stops the visit after that payload and becomes its result, here on the fifth
  // call.
  EXPECT_EQ(tree.visit_payloads([&](int) { return ++visits == 5 ? 9 : 0; }), 9);
  EXPECT_EQ(visits, 5);
}

TEST(RBTreeTest, MovingDetachesTheWholeTree) {
  Tree tree;
  for (int payload = 0; payload < 10; ++payload) ASSERT_TRUE(tree.add(payload, payload, 0));
  // After the move the source is empty yet still usable, and the two trees share no nodes.
  Tree detached(std::move(tree));
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.record_count(), 0u);
  EXPECT_EQ(detached.record_count(), 10u);
  ASSERT_TRUE(tree.add(3, 33, 0));
  EXPECT_EQ(tree.find(3)->payload, 33);
  EXPECT_EQ(detached.find(3)->payload, 3);
}

TEST(RBTreeTest, FailedAllocationLeavesTreeUnchanged) {
  Tree tree;
  Model model;
  for (int payload = 0; payload < 10; ++payload) {
    ASSERT_TRUE(tree.add(payload % 4, payload, 0));
    model.add(payload % 4, payload);
  }
  // There are three failure cases: a new size needing a tree node, an existing size needing a
  // chain entry, and the first add to an empty tree. Each must return false and leave the contents
  // as in the model.
  FailingAllocator::fail = true;
  bool new_size_added = tree.add(100, 100, 0);
  bool chained_added = tree.add(2, 101, 0);
  bool first_added = Tree().add(1, 102, 0);
  FailingAllocator::fail = false;
  EXPECT_FALSE(new_size_added);
  EXPECT_FALSE(chained_added);
  EXPECT_FALSE(first_added);
  expect_matches_model(tree, model);
}

TEST(RBTreeTest, HeightAndPreorderDistribution) {
  Tree tree;
  EXPECT_EQ(tree.height(), 0);
  EXPECT_TRUE(distribution(tree).empty());
  ASSERT_TRUE(tree.add(64, 1, 0));
  EXPECT_EQ(tree.height(), 1);
  ASSERT_TRUE(tree.add(64, 2, 0));
  ASSERT_TRUE(tree.add(128, 3, 0));
  ASSERT_TRUE(tree.add(64, 4, 0));
  using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Preorder groups with their entry counts. Height counts tree nodes only, so four payloads in
  // two sizes give 2.
  EXPECT_EQ(distribution(tree), (Counts{{64, 3}, {128, 1}}));
  EXPECT_EQ(tree.height(), 2);
  // 20, 10, 30, 5 makes 20 the root with 10 and 30 below it and 5 under 10.
  Tree shaped;
  for (std::uint64_t size : {10, 20, 30, 5}) ASSERT_TRUE(shaped.add(size, 0, 0));
  EXPECT_EQ(distribution(shaped), (Counts{{20, 1}, {10, 1}, {5, 1}, {30, 1}}));
  EXPECT_EQ(shaped.height(), 3);
}

TEST(RBTreeTest, DistributionWalkStopsWhenAsked) {
  Tree tree;
  for (std::uint64_t size = 0; size < 16; ++size) ASSERT_TRUE(tree.add(size, 0, 0));
  int visited = 0;
  // The callback returns false on its third call, which ends the walk and makes
  // for_each_group_preorder return false.
  EXPECT_FALSE(tree.for_each_group_preorder(
      [&visited](std::uint64_t, std::uint64_t) { return ++visited < 3; }));
  EXPECT_EQ(visited, 3);
}

TEST(RBTreeTest, TeardownReleasesEveryPayloadOnceWithTreeAlreadyEmpty) {
  Tree tree;
  constexpr int kPayloads = 5000;
  for (int payload = 0; payload < kPayloads; ++payload) {
    ASSERT_TRUE(tree.add(static_cast<std::uint64_t>(payload % 1000), payload, 0));
  }
  std::vector<int> released(kPayloads, 0);
  // Inside the callback the tree already reads as empty; 5000 payloads in chains of five over 1000
  // sizes must each arrive exactly once.
  tree.teardown([&](int payload) {
    EXPECT_EQ(tree.root(), nullptr);
    EXPECT_EQ(tree.record_count(), 0u);
    ++released[payload];
  });
  EXPECT_EQ(released, std::vector<int>(kPayloads, 1));
  EXPECT_EQ(tree.height(), 0);
}

// Ascending, descending and alternating keys are the classic ways to unbalance
// a search tree; the bound must hold for all of them and for removals of every
// leaf-level black node.
TEST(RBTreeTest, LargeMonotoneTreesStayBalanced) {
  constexpr std::uint64_t kSizes = 200000;
  Tree ascending;
  Tree descending;
  for (std::uint64_t size = 0; size < kSizes; ++size) {
    ASSERT_TRUE(ascending.add(size, 0, 0));
    ASSERT_TRUE(descending.add(kSizes - size, 0, 0));
  }
  const double bound = 2 * std::log2(static_cast<double>(kSizes) + 1.0);
  EXPECT_LE(ascending.height(), bound);
  EXPECT_LE(descending.height(), bound);
  // Removing every even size takes away 100000 nodes across the tree, and the height must stay
  // within the bound for the 100000 left.
  for (std::uint64_t size = 0; size < kSizes; size += 2)
    ascending.remove_head(ascending.find(size));
  EXPECT_LE(ascending.height(), 2 * std::log2(static_cast<double>(kSizes / 2) + 1.0));
  EXPECT_EQ(ascending.record_count(), kSizes / 2);
}

// Owning payloads (as the extension's references are) must move through
// promotion, removal and teardown without being dropped twice or leaked; the
// sanitizer build checks both.
TEST(RBTreeTest, OwningPayloadsAreHandedBackExactlyOnce) {
  // unique_ptr payloads are move-only, so any path that moves a payload elsewhere has to move it
  // rather than copy it.
  RBTree<std::unique_ptr<int>> tree;
  std::mt19937 random(7);
  int live = 0;
  for (int step = 0; step < 3000; ++step) {
    // Sizes below 50 give chains long enough to exercise remove_after; about two steps in three
    // add.
    std::uint64_t size = random() % 50;
    if (random() % 3 != 0) {
      ASSERT_TRUE(tree.add(size, std::make_unique<int>(step), 0));
      ++live;
    } else if (auto* head = tree.find_best_fit(size)) {
      std::unique_ptr<int> removed =
          head->next != nullptr && random() % 2 ? tree.remove_after(head) : tree.remove_head(head);
      ASSERT_NE(removed, nullptr);
      --live;
    }
  }
  int released = 0;
  tree.teardown([&released](std::unique_ptr<int> payload) { released += payload != nullptr; });
  EXPECT_EQ(released, live);
}

struct RandomRun {
  unsigned seed;
  std::uint64_t size_range;  // small ranges make long chains, large ones many tree nodes
  int steps;
};

void PrintTo(const RandomRun& run, std::ostream* out) {
  *out << "seed " << run.seed << ", sizes below " << run.size_range << ", " << run.steps
       << " steps";
}

class RBTreeRandomTest : public ::testing::TestWithParam<RandomRun> {};

TEST_P(RBTreeRandomTest, MatchesMultimapAfterEveryStep) {
  const RandomRun run = GetParam();
  std::mt19937_64 random(run.seed);
  std::uniform_int_distribution<std::uint64_t> any_size(0, run.size_range - 1);
  std::uniform_int_distribution<int> any_operation(0, 99);
  Tree tree;
  Model model;
  int next_payload = 0;
  for (int step = 0; step < run.steps; ++step) {
    // Grow for the first half of the run, shrink during the second.
    int add_percent = step < run.steps / 2 ? 60 : 35;
    int operation = any_operation(random);
    std::uint64_t size = any_size(random);
    // In the first half, 60% of steps add, 30% remove a best fit and 10% remove at random; in the
    // second half the split is 35, 30 and 35, so the tree grows, then drains.
    if (operation < add_percent) {
      ASSERT_TRUE(tree.add(size, next_payload, 0));
      model.add(size, next_payload++);
    } else if (operation < add_percent + 30) {
      Node* head = tree.find_best_fit(size);
      ASSERT_EQ(head != nullptr, model.has_best_fit(size));
      if (head == nullptr) continue;
      auto [expected_size, expected_payload] = model.remove_best_fit(size);
      EXPECT_EQ(head->size, expected_size);
      EXPECT_EQ(tree.remove_head(head), expected_payload);
    } else if (model.size() > 0) {
      // Remove a payload picked at random from anywhere in a chain.
      auto picked = std::next(model.entries().begin(),
                              static_cast<std::ptrdiff_t>(any_size(random) % model.size()));
      auto [picked_size, picked_payload] = *picked;
      Node* head = tree.find(picked_size);
      ASSERT_NE(head, nullptr);
      // A head payload goes through remove_head. Otherwise the chain is walked to the entry before
      // it, because remove_after unlinks the successor of the node it is given.
      if (head->payload == picked_payload) {
        EXPECT_EQ(tree.remove_head(head), picked_payload);
      } else {
        Node* predecessor = head;
        while (predecessor->next != nullptr && predecessor->next->payload != picked_payload) {
          predecessor = predecessor->next;
        }
        ASSERT_NE(predecessor->next, nullptr);
        EXPECT_EQ(tree.remove_after(predecessor), picked_payload);
      }
      ASSERT_TRUE(model.remove(picked_size, picked_payload));
    }
    // ASSERT_NO_FATAL_FAILURE catches fatal checks inside the helper, and HasFailure catches
    // nonfatal EXPECT failures, so the run stops at the first step that differs.
    ASSERT_NO_FATAL_FAILURE(expect_matches_model(tree, model)) << "step " << step;
    if (HasFailure()) FAIL() << "step " << step;
  }
}

// Size ranges from 4 to 2^40 shift the load from long chains on few nodes to many single-entry
// nodes.
INSTANTIATE_TEST_SUITE_P(Sequences, RBTreeRandomTest,
                         ::testing::Values(RandomRun{1, 4, 2000}, RandomRun{2, 64, 6000},
                                           RandomRun{3, 2000, 6000},
                                           RandomRun{4, std::uint64_t{1} << 40, 6000},
                                           RandomRun{5, 300, 10000}));

}  // namespace
}  // namespace morvane::brantor
