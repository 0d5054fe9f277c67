/*
 * Ties an extension module's PyModuleDef to a ModuleDefinition object that drives multi-phase
 * import. init warns when the running interpreter's major.minor differs from the one built
 * against, then hands def_ to PyModuleDef_Init. create refuses a second interpreter and keeps one
 * module object per definition, and exec runs the user callback once for that object, undoing its
 * state on failure so a retried import starts afresh. traverse shows the collector both the layer
 * state and the user's state.
 */
#include "capi/module.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace capi {

namespace {

// Reads "major.minor" from the start of a version string such as "3.11.7 (main, ...)".
bool parse_version(const char* text, int& major, int& minor) {
  // For "3.11.7" strtol stops at the dot, giving major 3, then reads minor 11; "abc" or a bare "3"
  // fail.
  char* end = nullptr;
  major = static_cast<int>(std::strtol(text, &end, 10));
  if (end == text || *end != '.') return false;
  const char* rest = end + 1;
  minor = static_cast<int>(std::strtol(rest, &end, 10));
  return end != rest;
}

}  // namespace

bool version_mismatch_message(char* buffer, std::size_t size, int built_major, int built_minor,
                              const char* module, const char* runtime_version) {
  int major = 0, minor = 0;
  // An unreadable version string gives no warning.
  if (!parse_version(runtime_version, major, minor)) return false;
  if (major == built_major && minor == built_minor) return false;
  // snprintf truncates the message to fit the buffer.
  std::snprintf(buffer, size,
                "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                built_major, built_minor, module, "does not match", major, minor);
  return true;
}

ModuleDefinition::ModuleDefinition(const char* short_name, const char* full_name, const char* doc,
                                   Exec exec, TraverseState traverse_state, const void* state_kind)
    : def_{PyModuleDef_HEAD_INIT, full_name, doc, 0, nullptr, slots_, nullptr, nullptr, nullptr},
      slots_{{Py_mod_create, reinterpret_cast<void*>(&ModuleDefinition::create)},
             {Py_mod_exec, reinterpret_cast<void*>(&ModuleDefinition::exec)},
             {0, nullptr}},
      short_name_(short_name),
      exec_(exec),
      traverse_state_(traverse_state),
      state_kind_(state_kind) {
  // The static callbacks cast the PyModuleDef pointer back to ModuleDefinition, which relies on
  // def_ sitting at the start of the object; the constructor also records this object in current_.
  def_.m_traverse = &ModuleDefinition::traverse;
  current_ = this;
}

int ModuleDefinition::traverse(PyObject* module, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<ModuleDefinition*>(PyModule_GetDef(module));
  // PyModule_GetDef gives null for a module without a definition.
  if (self == nullptr) return 0;
  if (const int status = detail::traverse_state(self->layer_, visit, arg)) return status;
  return self->traverse_state_(*self, visit, arg);
}

PyObject* ModuleDefinition::init() {
  char message[200];
  if (version_mismatch_message(message, sizeof message, PY_MAJOR_VERSION, PY_MINOR_VERSION,
                               def_.m_name, Py_GetVersion())) {
    // If warnings are turned into errors, the import fails here.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0) return nullptr;
  }
  return PyModuleDef_Init(&def_);
}

bool ModuleDefinition::check_single_interpreter() {
  const long long current = PyInterpreterState_GetID(PyInterpreterState_Get());
  // An ID of -1 means the lookup failed with an error already set.
  if (current == -1) return false;
  if (interpreter_id_ == -1) {
    interpreter_id_ = current;
    return true;
  }
  if (interpreter_id_ != current) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return false;
  }
  return true;
}

PyObject* ModuleDefinition::create(PyObject* import_record, PyModuleDef* def) {
  auto* self = reinterpret_cast<ModuleDefinition*>(def);
  if (!self->check_single_interpreter()) return nullptr;
  // A module already made is handed out again with a new reference, since this definition keeps
  // its own reference from the first creation.
  if (self->module_ != nullptr) {
    Py_INCREF(self->module_);
    return self->module_;
  }
  PyObject* name = PyObject_GetAttrString(import_record, "name");
  if (name == nullptr) return nullptr;
  PyObject* module = PyModule_NewObject(name);
  Py_DECREF(name);
  if (module == nullptr) return nullptr;
  Py_INCREF(module);
  self->module_ = module;
  return module;
}

int ModuleDefinition::exec(PyObject* module) {
  auto* self = reinterpret_cast<ModuleDefinition*>(PyModule_GetDef(module));
  // The one module this extension made is executed once; any other module
  // object from its definition (a reload, or an import under another name) is refused.
  if (self->executed_ && module == self->module_) return 0;
  if (self->executed_ || module != self->module_) {
    PyErr_Format(PyExc_RuntimeError,
                 "Module '%s' has already been imported. Re-initialisation is not supported.",
                 self->short_name_);
    return -1;
  }
  // Set before running exec_, so the undo below is what allows a retry.
  self->executed_ = true;
  const int status = guard<int>(-1, [&] {
    self->exec_(module);
    return 0;
  });
  if (status < 0) {
    // A failed import leaves nothing behind: a later import starts afresh.
    self->executed_ = false;
    // Dropping the kept module makes the next create build a fresh one.
    Py_CLEAR(self->module_);
  }
  return status;
}

}  // namespace capi
