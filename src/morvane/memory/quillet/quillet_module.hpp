// What the quillet classes share about their module.
#pragma once

#include "capi/module.hpp"
#include "capi/python.hpp"

namespace morvane::quillet {

extern capi::ModuleSpec quillet_module;

// A new threading.Lock(), through the module's `threading` global as it is now.
capi::Ref new_lock();

}  // namespace morvane::quillet
