// What the probes share about their module.
#pragma once

#include "capi/module.hpp"

namespace morvane::sondrel {

extern capi::Module<> sondrel_module;

}  // namespace morvane::sondrel
