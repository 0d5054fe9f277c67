// The objects the module created at import, and native steps taken in place
// of Python calls when a tree still uses exactly those objects. Anything
// substituted (a subclass, another lock, another counter or clock) is used
// through its Python methods, with the same results.
#pragma once

#include <cstdint>

#include "capi/module.hpp"
#include "capi/ref.hpp"

namespace morvane::brantor {

extern capi::ModuleDefinition brantor_module;

// Keeps the module's own objects in its state record; runs once, while the
// module is set up. `atomic_counter` is the imported AtomicCounter class or
// None; its native table is used only when it is the real AtomicCounter.
void capture_module_objects(PyObject* module, PyObject* tree_type, PyObject* atomic_counter);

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
