// Red-black tree of size-keyed records with same-size chains.
//
// Plain C++: the tree knows its payloads only as values it stores and hands
// back. It never releases a payload itself; removal returns the payload and
// teardown passes each one to a callback, so a caller whose payloads own
// resources (Python references) releases them only once the tree is
// consistent again and any code that runs on release sees a valid tree.
//
// Every walk over the whole tree (teardown, height, pre-order groups) follows
// parent links instead of recursing, so no tree can exhaust the native stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace morvane::brantor {

enum class Color : std::int32_t { kRed = 0, kBlack = 1 };

// One record per stored payload. A tree node is linked through parent, left
// and right and has a size no other tree node has; a chain entry carries a
// further payload of its head's size and hangs off the head's next list with
// null tree links.
template <typename Payload>
struct RBNode {
  RBNode* parent;
  RBNode* left;
  RBNode* right;
  Color color;
  std::uint64_t size;
  Payload payload;
  RBNode* next;
  std::uint64_t timestamp;
};

// Allocator policy for tests and for code outside the interpreter.
struct NewDeleteAllocator {
  static void* allocate(std::size_t bytes) noexcept { return ::operator new(bytes, std::nothrow); }
  static void deallocate(void* memory) noexcept { ::operator delete(memory); }
};

template <typename Payload, typename Allocator = NewDeleteAllocator>
class RBTree {
 public:
  using Node = RBNode<Payload>;

  RBTree() = default;
  RBTree(const RBTree&) = delete;
  RBTree& operator=(const RBTree&) = delete;
  // Takes every record over, leaving `other` empty: a caller detaches the
  // whole tree at once and releases the payloads later.
  RBTree(RBTree&& other) noexcept
      : root_(std::exchange(other.root_, nullptr)),
        record_count_(std::exchange(other.record_count_, 0)) {}
  RBTree& operator=(RBTree&&) = delete;
  // Exchanges every record with `other`: an empty tree takes a whole tree
  // over at once, and its payloads are released later, outside any lock.
  void swap(RBTree& other) noexcept {
    std::swap(root_, other.root_);
    std::swap(record_count_, other.record_count_);
  }
  // Frees the records; a caller whose payloads own resources tears down first.
  ~RBTree() noexcept(std::is_nothrow_destructible_v<Payload>) {
    teardown([](Payload&&) {});
  }

  const Node* root() const { return root_; }
  // Stored payloads: tree nodes plus chain entries.
  std::uint64_t record_count() const { return record_count_; }

  // Tree node with exactly this size, or null.
  Node* find(std::uint64_t size) const {
    Node* node = root_;
    while (node != nullptr && node->size != size) {
      node = size < node->size ? node->left : node->right;
    }
    return node;
  }

  // Tree node with the smallest size >= the request, or null. Tree sizes are
  // distinct, so an exact match is the answer whenever one exists.
  Node* find_best_fit(std::uint64_t size) const {
    Node* candidate = nullptr;
    for (Node* node = root_; node != nullptr;) {
      if (node->size < size) {
        node = node->right;
      } else {
        candidate = node;
        node = node->left;
      }
    }
    return candidate;
  }

  // Stores a payload. A size already present joins its group directly after
  // the head (a group added as a, b, c reads a, c, b) without rebalancing.
  // Returns false, with the tree untouched, when no record can be allocated.
  bool add(std::uint64_t size, Payload payload, std::uint64_t timestamp) {
    Node* parent = nullptr;
    Node* existing = root_;
    while (existing != nullptr && existing->size != size) {
      parent = existing;
      existing = size < existing->size ? existing->left : existing->right;
    }
    void* memory = Allocator::allocate(sizeof(Node));
    if (memory == nullptr) return false;
    Node* record = std::construct_at(
        static_cast<Node*>(memory),
        Node{nullptr, nullptr, nullptr, Color::kRed, size, std::move(payload), nullptr, timestamp});
    ++record_count_;
    if (existing != nullptr) {
      record->next = existing->next;
      existing->next = record;
      return true;
    }
    record->parent = parent;
    if (parent == nullptr) {
      root_ = record;
    } else if (size < parent->size) {
      parent->left = record;
    } else {
      parent->right = record;
    }
    fixup_insert(record);
    return true;
  }

  // Removes the head's own payload and returns it. The newest chain entry is
  // promoted into the head, so the tree shape changes only when the group had
  // no chain and the tree node itself goes.
  Payload remove_head(Node* head) {
    --record_count_;
    Payload removed = std::move(head->payload);
    Node* promoted = head->next;
    if (promoted == nullptr) {
      erase_tree_node(head);
      destroy(head);
    } else {
      head->next = promoted->next;
      head->payload = std::move(promoted->payload);
      destroy(promoted);
    }
    return removed;
  }

  // Unlinks the chain entry that follows `predecessor` (the head or an
  // earlier entry of the same chain) and returns its payload.
  Payload remove_after(Node* predecessor) {
    Node* entry = predecessor->next;
    predecessor->next = entry->next;
    --record_count_;
    Payload removed = std::move(entry->payload);
    destroy(entry);
    return removed;
  }

  // Empties the tree, then frees every record and hands its payload to
  // `release`. The tree is already empty while `release` runs.
  template <typename Release>
  void teardown(Release&& release) {
    Node* node = root_;
    root_ = nullptr;
    record_count_ = 0;
    // Post-order over the detached nodes: descend to a leaf, free it with its
    // chain, cut it from its parent and continue from the parent.
    while (node != nullptr) {
      if (node->left != nullptr) {
        node = node->left;
      } else if (node->right != nullptr) {
        node = node->right;
      } else {
        Node* parent = node->parent;
        if (parent != nullptr) (parent->left == node ? parent->left : parent->right) = nullptr;
        for (Node* entry = node->next; entry != nullptr;) {
          Node* following = entry->next;
          Payload payload = std::move(entry->payload);
          destroy(entry);
          release(std::move(payload));
          entry = following;
        }
        Payload payload = std::move(node->payload);
        destroy(node);
        release(std::move(payload));
        node = parent;
      }
    }
  }

  // Number of tree nodes on the longest root-to-leaf path; 0 when empty.
  std::int32_t height() const {
    std::int32_t height = 0;
    for_each_preorder([&height](const Node&, std::int32_t depth) {
      if (depth > height) height = depth;
      return true;
    });
    return height;
  }

  // Calls visit(payload) for every stored payload, chain entries included,
  // until one returns non-zero; returns that value, or 0.
  template <typename Visit>
  int visit_payloads(Visit&& visit) const {
    int result = 0;
    for_each_preorder([&](const Node& node, std::int32_t) {
      for (const Node* entry = &node; entry != nullptr && result == 0; entry = entry->next) {
        result = visit(entry->payload);
      }
      return result == 0;
    });
    return result;
  }

  // Calls visit(size, payload count) for each group in pre-order of the tree
  // (node, left subtree, right subtree) until visit returns false. Returns
  // false exactly when visit stopped the walk.
  template <typename Visit>
  bool for_each_group_preorder(Visit&& visit) const {
    return for_each_preorder([&visit](const Node& node, std::int32_t) {
      std::uint64_t count = 1;
      for (const Node* entry = node.next; entry != nullptr; entry = entry->next) ++count;
      return visit(node.size, count);
    });
  }

 private:
  static bool is_red(const Node* node) { return node != nullptr && node->color == Color::kRed; }
  static bool is_black(const Node* node) { return !is_red(node); }

  static void destroy(Node* node) {
    std::destroy_at(node);
    Allocator::deallocate(node);
  }

  // visit(node, depth) with the root at depth 1; stops when visit returns false.
  template <typename Visit>
  bool for_each_preorder(Visit&& visit) const {
    const Node* node = root_;
    std::int32_t depth = 1;
    while (node != nullptr) {
      if (!visit(*node, depth)) return false;
      if (node->left != nullptr) {
        node = node->left;
        ++depth;
      } else if (node->right != nullptr) {
        node = node->right;
        ++depth;
      } else {
        // Climb until a parent reached from its left side has a right subtree.
        const Node* parent = node->parent;
        while (parent != nullptr && (node == parent->right || parent->right == nullptr)) {
          node = parent;
          parent = node->parent;
          --depth;
        }
        node = parent == nullptr ? nullptr : parent->right;
      }
    }
    return true;
  }

  void rotate_left(Node* x) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) y->left->parent = x;
    replace_child(x, y);
    y->left = x;
    x->parent = y;
  }

  void rotate_right(Node* x) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) y->right->parent = x;
    replace_child(x, y);
    y->right = x;
    x->parent = y;
  }

  // Puts v (possibly null) where u hangs in the tree.
  void replace_child(Node* u, Node* v) {
    Node* parent = u->parent;
    if (parent == nullptr) {
      root_ = v;
    } else if (u == parent->left) {
      parent->left = v;
    } else {
      parent->right = v;
    }
    if (v != nullptr) v->parent = parent;
  }

  void fixup_insert(Node* z) {
    while (is_red(z->parent)) {
      Node* parent = z->parent;
      Node* grandparent = parent->parent;  // exists: a red node is never the root
      if (parent == grandparent->left) {
        Node* uncle = grandparent->right;
        if (is_red(uncle)) {
          parent->color = uncle->color = Color::kBlack;
          grandparent->color = Color::kRed;
          z = grandparent;
          continue;
        }
        if (z == parent->right) {
          z = parent;
          rotate_left(z);
        }
        z->parent->color = Color::kBlack;
        z->parent->parent->color = Color::kRed;
        rotate_right(z->parent->parent);
      } else {
        Node* uncle = grandparent->left;
        if (is_red(uncle)) {
          parent->color = uncle->color = Color::kBlack;
          grandparent->color = Color::kRed;
          z = grandparent;
          continue;
        }
        if (z == parent->left) {
          z = parent;
          rotate_right(z);
        }
        z->parent->color = Color::kBlack;
        z->parent->parent->color = Color::kRed;
        rotate_left(z->parent->parent);
      }
    }
    root_->color = Color::kBlack;
  }

  static Node* minimum(Node* node) {
    while (node->left != nullptr) node = node->left;
    return node;
  }

  // Unlinks tree node z from the tree (its record stays allocated). The
  // position that lost a black node may end up empty, so the repair is given
  // that position's parent explicitly rather than reading it from a child.
  void erase_tree_node(Node* z) {
    Color removed_color = z->color;
    Node* x;
    Node* x_parent;
    if (z->left == nullptr) {
      x = z->right;
      x_parent = z->parent;
      replace_child(z, x);
    } else if (z->right == nullptr) {
      x = z->left;
      x_parent = z->parent;
      replace_child(z, x);
    } else {
      Node* y = minimum(z->right);
      removed_color = y->color;
      x = y->right;
      if (y->parent == z) {
        x_parent = y;
      } else {
        x_parent = y->parent;
        replace_child(y, x);
        y->right = z->right;
        y->right->parent = y;
      }
      replace_child(z, y);
      y->left = z->left;
      y->left->parent = y;
      y->color = z->color;
    }
    if (removed_color == Color::kBlack) fixup_erase(x, x_parent);
  }

  // x (possibly null) under `parent` carries one black too few on its paths.
  // Its sibling is never null: the sibling's side still holds at least one
  // black node more than x's.
  void fixup_erase(Node* x, Node* parent) {
    while (x != root_ && is_black(x)) {
      if (x == parent->left) {
        Node* sibling = parent->right;
        if (is_red(sibling)) {
          sibling->color = Color::kBlack;
          parent->color = Color::kRed;
          rotate_left(parent);
          sibling = parent->right;
        }
        if (is_black(sibling->left) && is_black(sibling->right)) {
          sibling->color = Color::kRed;
          x = parent;
          parent = x->parent;
          continue;
        }
        if (is_black(sibling->right)) {
          sibling->left->color = Color::kBlack;
          sibling->color = Color::kRed;
          rotate_right(sibling);
          sibling = parent->right;
        }
        sibling->color = parent->color;
        parent->color = Color::kBlack;
        sibling->right->color = Color::kBlack;
        rotate_left(parent);
        x = root_;
      } else {
        Node* sibling = parent->left;
        if (is_red(sibling)) {
          sibling->color = Color::kBlack;
          parent->color = Color::kRed;
          rotate_right(parent);
          sibling = parent->left;
        }
        if (is_black(sibling->left) && is_black(sibling->right)) {
          sibling->color = Color::kRed;
          x = parent;
          parent = x->parent;
          continue;
        }
        if (is_black(sibling->left)) {
          sibling->right->color = Color::kBlack;
          sibling->color = Color::kRed;
          rotate_left(sibling);
          sibling = parent->left;
        }
        sibling->color = parent->color;
        parent->color = Color::kBlack;
        sibling->left->color = Color::kBlack;
        rotate_right(parent);
        x = root_;
      }
    }
    if (x != nullptr) x->color = Color::kBlack;
  }

  Node* root_ = nullptr;
  std::uint64_t record_count_ = 0;
};

}  // namespace morvane::brantor
