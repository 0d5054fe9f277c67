// The extension types of quillet, in the order the module creates them.
#pragma once

#include "capi/type.hpp"

namespace morvane::quillet {

extern const capi::TypeDefinition atomic_counter_definition;
extern const capi::TypeDefinition atomic_pointer_definition;
extern const capi::TypeDefinition lock_free_stack_definition;
extern const capi::TypeDefinition lock_free_statistics_definition;
extern const capi::TypeDefinition performance_timer_definition;

// Puts AtomicCounter's native-only method table, with the type itself, in the
// type's dictionary (as a capsule) for other native modules to bind to.
void publish_native_api();

}  // namespace morvane::quillet
