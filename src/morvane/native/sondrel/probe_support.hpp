// What every probe needs: the module's namespace, Python's hasattr and
// from-imports, and guards that swallow ordinary errors.
#pragma once

#include <initializer_list>
#include <utility>

#include "capi/error.hpp"
#include "capi/python.hpp"
#include "sondrel_module.hpp"

namespace morvane::sondrel {

// A module-level name as it is now. Probes look os, sys, time and each other
// up at every call, so replacing a module attribute changes what runs.
inline capi::Ref module_global(const capi::Name& name) {
  return capi::module_global(sondrel_module.module(), name);
}

// hasattr(obj, name): only an AttributeError means "no", other errors propagate.
bool has_attr(PyObject* obj, const capi::Name& name);

// The module that `from module import names...` takes the names from. A
// package gets its listed submodules imported, as the statement would.
capi::Ref import_for(const char* module, std::initializer_list<const char*> names);

// callable(*args, **keywords), the keywords given as (name, value) pairs.
capi::Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> args,
                             std::initializer_list<std::pair<const char*, PyObject*>> keywords);

// Takes the raised exception out of the error indicator, as an instance.
capi::Ref take_exception();

// Runs body and reports whether it finished. A raised error derived from
// Exception is taken out of the error indicator, into `failure` when given,
// so the caller can fall back to a safe answer; others (KeyboardInterrupt,
// SystemExit) propagate.
template <class Body>
bool completes(Body&& body, capi::Ref* failure = nullptr) {
  try {
    body();
    return true;
  } catch (const capi::PyErrorSet&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    if (failure != nullptr) {
      *failure = take_exception();
    } else {
      PyErr_Clear();
    }
    return false;
  }
}

}  // namespace morvane::sondrel
