// Hands the coverage callbacks of atheris's libFuzzer back to libFuzzer.
//
// The sanitizer runtimes (preloaded, so first in the global symbol scope) carry
// weak no-op versions of the __sanitizer_cov_* callbacks. atheris's extension,
// loaded later, binds its own calls to those no-ops, and the fuzzer then sees no
// coverage at all. Preloaded before the runtimes, this library defines the
// callbacks itself and forwards each to the definition inside atheris's core,
// found once it is loaded; until then the calls are dropped.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* core_marker = "core_with_libfuzzer";

int find_core(dl_phdr_info* info, size_t, void* found) {
  if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, core_marker) != nullptr) {
    *static_cast<void**>(found) = dlopen(info->dlpi_name, RTLD_NOLOAD | RTLD_LAZY);
    return 1;
  }
  return 0;
}

void* core_symbol(const char* name) {
  static std::atomic<void*> core{nullptr};
  void* handle = core.load(std::memory_order_acquire);
  if (handle == nullptr) {
    dl_iterate_phdr(find_core, &handle);
    if (handle == nullptr) return nullptr;
    core.store(handle, std::memory_order_release);
  }
  return dlsym(handle, name);
}

// Looks the callback up on each call until the core is there, then keeps it.
template <class Fn>
Fn resolve(std::atomic<Fn>& slot, const char* name) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(core_symbol(name));
    if (fn != nullptr) slot.store(fn, std::memory_order_release);
  }
  return fn;
}

}  // namespace

#define FORWARD(name, params, args)                                    \
  extern "C" __attribute__((visibility("default"))) void name params { \
    using Fn = void(*) params;                                         \
    static std::atomic<Fn> slot{nullptr};                              \
    if (Fn fn = resolve(slot, #name)) fn args;                         \
  }

FORWARD(__sanitizer_cov_8bit_counters_init, (uint8_t* start, uint8_t* stop), (start, stop))
FORWARD(__sanitizer_cov_pcs_init, (const uintptr_t* begin, const uintptr_t* end), (begin, end))
FORWARD(__sanitizer_cov_trace_cmp1, (uint8_t a, uint8_t b), (a, b))
FORWARD(__sanitizer_cov_trace_cmp2, (uint16_t a, uint16_t b), (a, b))
FORWARD(__sanitizer_cov_trace_cmp4, (uint32_t a, uint32_t b), (a, b))
FORWARD(__sanitizer_cov_trace_cmp8, (uint64_t a, uint64_t b), (a, b))
FORWARD(__sanitizer_cov_trace_const_cmp1, (uint8_t a, uint8_t b), (a, b))
FORWARD(__sanitizer_cov_trace_const_cmp2, (uint16_t a, uint16_t b), (a, b))
FORWARD(__sanitizer_cov_trace_const_cmp4, (uint32_t a, uint32_t b), (a, b))
FORWARD(__sanitizer_cov_trace_const_cmp8, (uint64_t a, uint64_t b), (a, b))
FORWARD(__sanitizer_cov_trace_div4, (uint32_t value), (value))
FORWARD(__sanitizer_cov_trace_div8, (uint64_t value), (value))
FORWARD(__sanitizer_cov_trace_gep, (uintptr_t index), (index))
FORWARD(__sanitizer_cov_trace_pc_indir, (uintptr_t callee), (callee))
FORWARD(__sanitizer_cov_trace_switch, (uint64_t value, uint64_t* cases), (value, cases))
FORWARD(__sanitizer_cov_trace_pc_guard, (uint32_t* guard), (guard))
FORWARD(__sanitizer_cov_trace_pc_guard_init, (uint32_t* start, uint32_t* stop), (start, stop))
