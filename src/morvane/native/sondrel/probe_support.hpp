// What every probe needs: the module's namespace and a guard that swallows
// ordinary errors.
#pragma once

#include "capi/error.hpp"
#include "capi/python.hpp"
#include "sondrel_module.hpp"

namespace morvane::sondrel {

// A module-level name as it is now. Probes look os, sys, time and each other
// up at every call, so replacing a module attribute changes what runs.
inline capi::Ref module_global(const capi::Name& name) {
  return capi::module_global(sondrel_module.module(), name);
}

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
    // This handler ends the error's unwinding, whatever it does next.
    capi::release_deferred();
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    if (failure != nullptr) {
      *failure = capi::take_exception();
    } else {
      PyErr_Clear();
    }
    return false;
  }
}

}  // namespace morvane::sondrel
