// morvane.memory.quillet: concurrency primitives and allocation statistics.
#include "quillet_module.hpp"

#include "capi/convert.hpp"
#include "counter_wrapper.hpp"
#include "quillet_types.hpp"

namespace morvane::quillet {

namespace {

constexpr const char* module_doc =
    "Morvane Memory Foundation - Quillet (Mixed Synchronization)\n"
    "\n"
    "Concurrency primitives and allocation statistics for the memory foundation.\n"
    "Synchronisation strategy of each class:\n"
    "\n"
    "- AtomicCounter: genuinely lock-free; every operation is one hardware atomic\n"
    "  instruction on a 64-bit integer.\n"
    "- AtomicPointer: lock-based (threading.Lock); a version number counts every\n"
    "  successful write.\n"
    "- LockFreeStack: lock-based push and pop; the element count is a lock-free atomic.\n"
    "- LockFreeStatistics: twelve AtomicCounter instances updated without a lock; a\n"
    "  lock only around reset.\n"
    "- PerformanceTimer: single-owner nanosecond stopwatch, no synchronisation.\n"
    "- AtomicCounterWrapper: plain Python class that forwards to an AtomicCounter.\n";

// In class order: the order they are created, bound and given their methods.
const capi::TypeDefinition* const classes[] = {
    &atomic_counter_definition,       &atomic_pointer_definition,    &lock_free_stack_definition,
    &lock_free_statistics_definition, &performance_timer_definition,
};

// Callers rely on the build token and CYTHON_ATOMICS_AVAILABLE: other code reads
// them under exactly these names and values.
void exec_quillet(PyObject* module) {
  // The type objects are kept between the two loops because their methods are attached only after
  // the native API is published and the imports are bound.
  capi::Ref types[std::size(classes)];
  for (std::size_t i = 0; i < std::size(classes); ++i)
    types[i] = capi::add_type(module, *classes[i]);
  // Runs after AtomicCounter's type exists, because the capsule is stored in that type's
  // dictionary.
  publish_native_api();
  // new_lock looks this `threading` global up at every call, so it must be bound before any method
  // that takes a lock can run.
  capi::import_into(module, "threading");
  capi::import_into(module, "time");
  capi::import_names_into(module, "typing", {"Optional", "TypeVar", "Generic"});
  // The second pass uses the same order as the first, so each definition gets its methods on the
  // type created from it.
  for (std::size_t i = 0; i < std::size(classes); ++i)
    capi::add_methods(types[i].get(), *classes[i]);
  // Built only once the native types carry their methods, then published under the name the module
  // documentation gives it.
  capi::Ref wrapper = make_counter_wrapper_class(module);
  capi::set_attr(module, "AtomicCounterWrapper", wrapper.get());
  capi::log_load_message(module,
                         "Quillet concurrency primitives loaded: lock-free atomic counters, "
                         "10-20\xC3\x97 faster than lock-based counting");
  capi::set_attr(module, "CYTHON_ATOMICS_AVAILABLE", Py_True);
  capi::Ref token = capi::to_python("m5-slab-header-stats-2026-06-09");
  capi::set_attr(module, "__build_token__", token.get());
}

}  // namespace

// QuilletState is the module's state, and its refs() tuple lists the four references it holds.
CAPI_MODULE(quillet, "morvane.memory.quillet", module_doc, exec_quillet, QuilletState)

capi::Ref new_lock() {
  static const capi::Name threading("threading"), lock("Lock");
  // Replacing the module's `threading` attribute changes which Lock class later locks come from.
  capi::Ref module = capi::module_global(quillet_module.module(), threading);
  return capi::call_method(module.get(), lock);
}

}  // namespace morvane::quillet
