// Extension module start-up: multi-phase initialisation with the checks
// every module of the package shares, and the state each module owns.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "capi/error.hpp"

namespace capi {

// What a module keeps for later use (its types, the objects it looked up
// once) is a struct the module declares, owned by the module: a kept object
// lives as long as the module, whatever happens to the names that also refer
// to it (`del module.Type` and a collection free nothing the module relies
// on). The struct lists its references in refs(); from that list the layer
// visits them for the cycle collector and abandons them at process exit, so
// neither is written by hand. Its other members (a native table, plain C++
// data) need neither.
//
//   struct ExampleState {
//     capi::TypeRef box_type;
//     capi::Ref snapshot_keys;
//     auto refs() { return std::tie(box_type, snapshot_keys); }
//   };
template <class State>
concept ModuleState =
    std::is_default_constructible_v<State> && requires(State& state) { state.refs(); };

// The state of a module that keeps nothing.
struct NoState {
  auto refs() { return std::tie(); }
};

// What the shared layer keeps for itself in every module.
struct LayerState {
  TypeRef function_type;  // the native function type
  TypeRef lock_type;      // threading.Lock's type and its acquire / release
  Ref lock_acquire;
  Ref lock_release;
  auto refs() { return std::tie(function_type, lock_type, lock_acquire, lock_release); }
};

namespace detail {

inline PyObject* object_of(const Ref& ref) noexcept {
  return ref.get();
}
template <class T>
PyObject* object_of(const TypedRef<T>& ref) noexcept {
  return ref.object();
}

inline int visit_object(PyObject* object, visitproc visit, void* arg) {
  return object == nullptr ? 0 : visit(object, arg);
}

// Visits each reference in turn until a visit returns non-zero, as Py_VISIT.
template <ModuleState State>
int traverse_state(State& state, visitproc visit, void* arg) {
  return std::apply(
      [&](auto&... refs) {
        int status = 0;
        static_cast<void>((((status = visit_object(object_of(refs), visit, arg)) == 0) && ...));
        return status;
      },
      state.refs());
}

// At process exit, after the interpreter is gone: the references are
// abandoned, not released.
template <ModuleState State>
void abandon_state(State& state) noexcept {
  std::apply([](auto&... refs) { (static_cast<void>(refs.release()), ...); }, state.refs());
}

}  // namespace detail

// One per extension module, with static storage (see CAPI_MODULE below).
// A module lives in one interpreter per process and is initialised once:
// importing it again yields the same module object. Module<State> below
// adds the module's own state.
class ModuleDefinition {
 public:
  using Exec = void (*)(PyObject* module);

  ModuleDefinition(const ModuleDefinition&) = delete;
  ModuleDefinition& operator=(const ModuleDefinition&) = delete;

  // The module init function's body.
  PyObject* init();
  // The module, once created (borrowed; null before).
  PyObject* module() const { return module_; }
  // What the shared layer keeps in this module.
  LayerState& layer_state() { return layer_; }
  // The ModuleDefinition of this extension: each extension links its own copy of
  // the shared layer and defines exactly one ModuleDefinition.
  static ModuleDefinition& current() { return *current_; }

 protected:
  using TraverseState = int (*)(ModuleDefinition& self, visitproc visit, void* arg);
  // `state_kind` tells the kinds of module state apart (see current_state).
  ModuleDefinition(const char* short_name, const char* full_name, const char* doc, Exec exec,
                   TraverseState traverse_state, const void* state_kind);
  ~ModuleDefinition() { detail::abandon_state(layer_); }

 private:
  template <ModuleState State>
  friend State& current_state();

  static PyObject* create(PyObject* import_record, PyModuleDef* def);
  static int exec(PyObject* module);
  static int traverse(PyObject* module, visitproc visit, void* arg);
  bool check_single_interpreter();

  PyModuleDef def_;  // first member: create() and exec() find their ModuleDefinition from it
  PyModuleDef_Slot slots_[3];
  const char* short_name_;
  Exec exec_;
  TraverseState traverse_state_;
  const void* state_kind_;
  PyObject* module_ = nullptr;  // strong, for the life of the process
  LayerState layer_;
  inline static ModuleDefinition* current_ = nullptr;
  bool executed_ = false;
  long long interpreter_id_ = -1;
};

// An extension module whose state is a State (see ModuleState above).
template <ModuleState State = NoState>
class Module : public ModuleDefinition {
 public:
  Module(const char* short_name, const char* full_name, const char* doc, Exec exec)
      : ModuleDefinition(short_name, full_name, doc, exec, &traverse_own_state, &kind) {}
  ~Module() { detail::abandon_state(state_); }

  State& state() noexcept { return state_; }

  // Its address names this kind of state.
  static constexpr char kind = 0;

 private:
  static int traverse_own_state(ModuleDefinition& self, visitproc visit, void* arg) {
    return detail::traverse_state(static_cast<Module&>(self).state_, visit, arg);
  }

  State state_;
};

// The state of this extension's module, for the layer's code that is handed
// a member of it (TypeDefinition::kept_in); a State of another kind than the
// module's is a SystemError.
template <ModuleState State>
State& current_state() {
  ModuleDefinition& current = ModuleDefinition::current();
  if (current.state_kind_ != &Module<State>::kind) {
    raise(PyExc_SystemError, "module state of another kind than the module's");
  }
  return static_cast<Module<State>&>(current).state();
}

// Defines an extension's one module, `<name>_module`, with the state struct
// given after `exec` (none when omitted), and its init function
// PyInit_<name> (C linkage, so it may be written inside the module's
// namespace):
//
//   CAPI_MODULE(quillet, "morvane.memory.quillet", module_doc, exec_quillet, QuilletState)
#define CAPI_MODULE(name, full_name, doc, exec, ...)                    \
  capi::Module<__VA_ARGS__> name##_module{#name, full_name, doc, exec}; \
  PyMODINIT_FUNC PyInit_##name() {                                      \
    return name##_module.init();                                        \
  }

// Formats the warning for a module built for another interpreter version;
// returns false when the versions match.
bool version_mismatch_message(char* buffer, std::size_t size, int built_major, int built_minor,
                              const char* module, const char* runtime_version);

}  // namespace capi
