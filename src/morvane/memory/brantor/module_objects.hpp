// The objects the module created at import, and native steps taken in place
// of Python calls when a tree still uses exactly those objects. Anything
// substituted (a subclass, another lock, another counter or clock) is used
// through its Python methods, with the same results.
#pragma once

#include <cstdint>
#include <tuple>

#include "capi/module.hpp"
#include "capi/ref.hpp"
#include "morvane/memory/quillet/atomic_counter_api.hpp"

namespace morvane::brantor {

// What the module keeps for later.
struct BrantorState {
  capi::TypeRef tree_type;  // FastRedBlackTree
  capi::Ref time_module;    // the `time` module and its perf_counter_ns, as imported
  capi::Ref perf_counter_ns;
  // The real AtomicCounter and its native table; both empty without it.
  capi::TypeRef counter_type;
  const quillet::AtomicCounterApi* counter_api = nullptr;
  auto refs() { return std::tie(tree_type, time_module, perf_counter_ns, counter_type); }
};

extern capi::Module<BrantorState> brantor_module;

// Keeps the module's clock and counter class in its state; runs once, while
// the module is set up. `atomic_counter` is the imported AtomicCounter class
// or None; its native table is used only when it is the real AtomicCounter.
void capture_module_objects(PyObject* module, PyObject* atomic_counter);

// The FastRedBlackTree type itself (not a subclass).
bool is_exact_tree(PyObject* obj);

// time.perf_counter_ns() through the module's `time` global as it is now,
// taken as an unsigned 64-bit integer.
std::uint64_t clock_ns();

// counter.increment(); true when the value it returns is a multiple of
// `rate` (never for rate 0).
bool increment_counter_hits(PyObject* counter, std::uint32_t rate);
// counter.increment(), result discarded.
void increment_counter(PyObject* counter);
// counter.load().
capi::Ref read_counter(PyObject* counter);

}  // namespace morvane::brantor
