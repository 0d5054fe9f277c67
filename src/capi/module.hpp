// Extension module start-up: multi-phase initialisation with the checks
// every module of the package shares.
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "capi/error.hpp"

namespace capi {

// What a module caches for later use (its types, the functions and objects
// it looked up once, the shared layer's own types), owned by the module: a
// cached object lives as long as the module, whatever happens to the names
// that also refer to it (`del module.Type` and a collection free nothing the
// module relies on). One record per module, kept by its ModuleDefinition.
//
// Objects are held in numbered slots (for the lookups on fast paths) or
// under the address of what they were made for. The shared layer uses the
// first slots itself; a module numbers its own from `first_module_slot`.
class ModuleState {
 public:
  static constexpr std::size_t capacity = 16;

  ModuleState() = default;
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;
  // Runs at process exit, after the interpreter is gone: the references are
  // abandoned, not released.
  ~ModuleState();

  // Keeps `object` (with a native table that comes with it, if any, such as
  // a capsule's pointer); returns the object, borrowed.
  PyObject* keep(std::size_t slot, Ref object, const void* native = nullptr);
  PyObject* get(std::size_t slot) const noexcept { return slots_[slot].object.get(); }
  const void* native(std::size_t slot) const noexcept { return slots_[slot].native; }

  PyObject* find(const void* key) const noexcept;
  PyObject* keep(const void* key, Ref object);

  int traverse(visitproc visit, void* arg) const;

 private:
  struct Slot {
    Ref object;
    const void* native = nullptr;
  };
  std::array<Slot, capacity> slots_{};
  std::vector<std::pair<const void*, Ref>> keyed_;
};

// Slots of the shared layer.
enum LayerSlot : std::size_t {
  function_type_slot,  // the native function type
  lock_type_slot,      // threading.Lock's type and its acquire / release
  lock_acquire_slot,
  lock_release_slot,
  first_module_slot,
};

// One per extension module, with static storage (see CAPI_MODULE below).
// A module lives in one interpreter per process and is initialised once:
// importing it again yields the same module object.
class ModuleDefinition {
 public:
  using Exec = void (*)(PyObject* module);

  ModuleDefinition(const char* short_name, const char* full_name, const char* doc, Exec exec);
  ModuleDefinition(const ModuleDefinition&) = delete;
  ModuleDefinition& operator=(const ModuleDefinition&) = delete;

  // The module init function's body.
  PyObject* init();
  // The module, once created (borrowed; null before).
  PyObject* module() const { return module_; }
  // The module's state record.
  ModuleState& state() { return state_; }
  // The ModuleDefinition of this extension: each extension links its own copy of
  // the shared layer and defines exactly one ModuleDefinition.
  static ModuleDefinition& current() { return *current_; }

 private:
  static PyObject* create(PyObject* import_record, PyModuleDef* def);
  static int exec(PyObject* module);
  static int traverse(PyObject* module, visitproc visit, void* arg);
  bool check_single_interpreter();

  PyModuleDef def_;  // first member: create() and exec() find their ModuleDefinition from it
  PyModuleDef_Slot slots_[3];
  const char* short_name_;
  Exec exec_;
  PyObject* module_ = nullptr;  // strong, for the life of the process
  ModuleState state_;
  inline static ModuleDefinition* current_ = nullptr;
  bool executed_ = false;
  long long interpreter_id_ = -1;
};

// Defines an extension's one ModuleDefinition, `<name>_module`, and its init
// function PyInit_<name> (C linkage, so it may be written inside the module's
// namespace):
//
//   CAPI_MODULE(quillet, "morvane.memory.quillet", module_doc, exec_quillet)
#define CAPI_MODULE(name, full_name, doc, exec)                      \
  capi::ModuleDefinition name##_module{#name, full_name, doc, exec}; \
  PyMODINIT_FUNC PyInit_##name() {                                   \
    return name##_module.init();                                     \
  }

// Formats the warning for a module built for another interpreter version;
// returns false when the versions match.
bool version_mismatch_message(char* buffer, std::size_t size, int built_major, int built_minor,
                              const char* module, const char* runtime_version);

}  // namespace capi
