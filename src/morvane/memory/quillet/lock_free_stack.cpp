#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "capi/type.hpp"
#include "quillet_module.hpp"
#include "quillet_types.hpp"

namespace morvane::quillet {

namespace {

// One record per pushed item, from the interpreter's allocator.
struct StackNode {
  capi::Ref data;
  StackNode* next;
};

StackNode* allocate_node() {
  void* memory = PyMem_Malloc(sizeof(StackNode));
  if (memory == nullptr) capi::raise(PyExc_MemoryError, "Failed to allocate stack node");
  return new (memory) StackNode{};
}

void free_node(StackNode* node) {
  node->~StackNode();
  // A thread ended at interpreter exit leaves the interpreter's allocator alone.
  if (capi::interpreter_held()) PyMem_Free(node);
}

// Frees a chain of nodes that no stack links any more, iteratively (a deep
// stack cannot exhaust the native stack). Each item's finaliser may use the
// stack it came from, which no longer holds the chain.
void free_chain(StackNode* node) {
  while (node != nullptr) {
    StackNode* next = node->next;
    free_node(node);
    node = next;
  }
}

struct NodeFree {
  void operator()(StackNode* node) const { free_node(node); }
};
// A node not (or no longer) linked into a stack.
using OwnedNode = std::unique_ptr<StackNode, NodeFree>;

struct StackObject {
  PyObject_HEAD StackNode* head = nullptr;
  std::atomic<std::int64_t> size;
  capi::Ref lock;

  ~StackObject() { free_chain(std::exchange(head, nullptr)); }
  // The items take part in cyclic collection: a cycle through a pushed item
  // (an object that refers back to its stack) is collected.
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(lock.get());
    for (const StackNode* node = head; node != nullptr; node = node->next) {
      Py_VISIT(node->data.get());
    }
    return 0;
  }
  void clear() {
    StackNode* nodes = std::exchange(head, nullptr);
    size.store(0);
    lock = capi::Ref::borrow(Py_None);
    free_chain(nodes);
  }
};

void init(StackObject& self) {
  self.lock = new_lock();
}

void push(StackObject& self, PyObject* item) {
  OwnedNode node(allocate_node());
  node->data = capi::Ref::borrow(item);
  // Linked under the lock; should entering the lock fail, the node is freed.
  capi::within(self.lock.get(), [&] {
    node->next = self.head;
    self.head = node.release();
    self.size.fetch_add(1);
  });
}

capi::Ref pop(StackObject& self) {
  // The item leaves its node under the lock (freeing a node runs no Python
  // code); should leaving the lock fail, the item is released as the error
  // propagates.
  return capi::within(self.lock.get(), [&] {
    StackNode* top = self.head;
    if (top == nullptr) return capi::Ref::borrow(Py_None);
    self.head = top->next;
    self.size.fetch_sub(1);
    capi::Ref item = std::move(top->data);
    free_node(top);
    return item;
  });
}

bool is_empty(StackObject& self) {
  return capi::within(self.lock.get(), [&] { return self.head == nullptr; });
}

std::int64_t size(StackObject& self) {
  return self.size.load();
}

constexpr capi::FunctionDef methods[] = {
    capi::method<&push>("push", {capi::arg("item")}).doc("Push item onto stack."),
    capi::method<&pop>("pop").returns("Optional[object]").doc("Pop item from stack."),
    capi::method<&is_empty>("is_empty").returns("bool").doc("Check if stack is empty."),
    capi::method<&size>("size").returns("int").doc("Get approximate stack size."),
};

constexpr capi::FunctionDef constructor = capi::constructor<&init>().ignoring_arguments();

}  // namespace

const capi::TypeDefinition lock_free_stack_definition =
    capi::type<StackObject, &constructor>(
        "morvane.memory.quillet.LockFreeStack",
        "Lock-based stack with lock-free size counter.\n\n"
        "Despite the class name, push and pop run under a threading.Lock (a truly\n"
        "lock-free stack of objects would need hazard pointers to be safe under\n"
        "reference counting); only the element count is a lock-free atomic, so\n"
        "size() never waits.")
        .with_methods(methods);

}  // namespace morvane::quillet
