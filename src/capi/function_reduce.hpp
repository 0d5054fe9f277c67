// Methods of the native function type beyond calling it.
#pragma once

#include <Python.h>

namespace capi {

// __reduce__: a function pickles as a reference to its module and qualified name, and
// copy.copy/copy.deepcopy return the function itself, as for the interpreter's own functions.
extern PyMethodDef native_function_methods[];

}  // namespace capi
