// The GPU record: the fields detect_gpu_backends fills and detect_capabilities copies.
#pragma once

#include "capi/python.hpp"

namespace morvane::sondrel {

enum class GpuField {
  has_gpu,
  gpu_count,
  gpu_memory_mb,
  cuda_available,
  rocm_available,
  oneapi_available,
  active_backend,
  backend_version,
};

// The keys, in the record's order.
inline const capi::Name gpu_fields[] = {
    capi::Name("has_gpu"),        capi::Name("gpu_count"),       capi::Name("gpu_memory_mb"),
    capi::Name("cuda_available"), capi::Name("rocm_available"),  capi::Name("oneapi_available"),
    capi::Name("active_backend"), capi::Name("backend_version"),
};

inline const capi::Name& key(GpuField field) {
  return gpu_fields[static_cast<int>(field)];
}

// A new GPU record holding the values it starts with: no GPU, CPU back-end.
capi::Ref initial_gpu_record();

}  // namespace morvane::sondrel
