// The five probes of the module, each taking already-checked arguments (none).
#pragma once

#include <cstdint>

#include "capi/ref.hpp"

namespace morvane::sondrel {

std::int32_t detect_physical_cores();
std::int32_t detect_numa_nodes();
capi::Ref detect_gpu_backends();
capi::Ref detect_python_version();
capi::Ref detect_capabilities();

}  // namespace morvane::sondrel
