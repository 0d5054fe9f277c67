// Extension module start-up: multi-phase initialisation with the checks
// every module of the package shares.
#pragma once

#include <cstddef>

#include "capi/error.hpp"

namespace capi {

// One per extension module, with static storage:
//
//   capi::ModuleSpec quillet_module{"quillet", "morvane.memory.quillet", doc, exec_quillet};
//   PyMODINIT_FUNC PyInit_quillet() { return quillet_module.init(); }
//
// A module lives in one interpreter per process and is initialised once:
// importing it again yields the same module object.
class ModuleSpec {
 public:
  using Exec = void (*)(PyObject* module);

  ModuleSpec(const char* short_name, const char* full_name, const char* doc, Exec exec);
  ModuleSpec(const ModuleSpec&) = delete;
  ModuleSpec& operator=(const ModuleSpec&) = delete;

  // The module init function's body.
  PyObject* init();
  // The module, once created (borrowed; null before).
  PyObject* module() const { return module_; }

 private:
  static PyObject* create(PyObject* spec, PyModuleDef* def);
  static int exec(PyObject* module);
  bool check_single_interpreter();

  PyModuleDef def_;  // first member: create() and exec() find their ModuleSpec from it
  PyModuleDef_Slot slots_[3];
  const char* short_name_;
  Exec exec_;
  PyObject* module_ = nullptr;  // strong, for the life of the process
  bool executed_ = false;
  long long interpreter_id_ = -1;
};

// Formats the warning for a module built for another interpreter version;
// returns false when the versions match.
bool version_mismatch_message(char* buffer, std::size_t size, int built_major, int built_minor,
                              const char* module, const char* runtime_version);

}  // namespace capi
