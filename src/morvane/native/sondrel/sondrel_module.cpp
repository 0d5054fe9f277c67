// morvane.native.sondrel: what the host offers, gathered into one capability record.
#include "sondrel_module.hpp"

#include "capi/function.hpp"
#include "capi/python.hpp"
#include "probe_support.hpp"
#include "probes.hpp"

namespace morvane::sondrel {

namespace {

// Passed to CAPI_MODULE below as the module's docstring. Its promise that the platform is chosen
// on each call depends on the probes reading sys and the other modules through module_global every
// time, so exec_sondrel must keep those names bound on the module.
constexpr const char* module_doc =
    "Fast hardware capability detection.\n"
    "\n"
    "Detects the host's physical cores, NUMA nodes and GPU back-ends, the interpreter\n"
    "version and sub-interpreter support, with a cold-start target below 5 ms.\n"
    "\n"
    "One build runs on Linux, macOS and Windows: the platform is chosen at run time,\n"
    "from sys.platform on each call, never when the module is built.";

// Each entry binds a probe declared in probes.hpp to its Python name, a return annotation and a
// docstring. The probes take no arguments, so no argument specs are given. The table is fixed at
// compile time, and exec_sondrel registers it in this order, which is the order the names appear
// in the module after sys, os and time.
constexpr capi::FunctionDef functions[] = {
    capi::function<&detect_physical_cores>("detect_physical_cores")
        .returns("int")
        .doc("Detect physical CPU cores using Python's os module.\n"
             "\n"
             "Returns the number of CPUs the calling process may run on where the platform\n"
             "can tell (its affinity set), else the machine's logical CPU count; never less\n"
             "than 1."),
    capi::function<&detect_numa_nodes>("detect_numa_nodes")
        .returns("int")
        .doc("Detect NUMA nodes.\n"
             "\n"
             "Linux: reads /sys/devices/system/node\n"
             "Windows: uses ctypes WinAPI\n"
             "macOS: always 1 (no NUMA)\n"
             "\n"
             "Returns 1 where the platform has no NUMA nodes or the probe fails."),
    capi::function<&detect_gpu_backends>("detect_gpu_backends")
        .returns("dict")
        .doc("Detect GPU backends (CUDA, ROCm, oneAPI).\n"
             "\n"
             "Uses GPUBackendRegistry for comprehensive multi-vendor detection.\n"
             "Falls back to the nvidia-smi tool when the registry cannot be used.\n"
             "\n"
             "Returns:\n"
             "    dict with keys:\n"
             "        has_gpu (bool)\n"
             "        gpu_count (int)\n"
             "        gpu_memory_mb (int)\n"
             "        cuda_available (bool)\n"
             "        rocm_available (bool)\n"
             "        oneapi_available (bool)\n"
             "        active_backend (str): cuda, rocm, oneapi or cpu\n"
             "        backend_version (str)"),
    capi::function<&detect_python_version>("detect_python_version")
        .returns("tuple")
        .doc("Detect Python version and subinterpreter support.\n"
             "\n"
             "Returns:\n"
             "    (version, supported): the version as major.minor.micro, and whether\n"
             "    sub-interpreters can be used (3.12 or later, with _xxsubinterpreters\n"
             "    or _interpreters)."),
    capi::function<&detect_capabilities>("detect_capabilities")
        .returns("dict")
        .doc("Detect all system capabilities.\n"
             "\n"
             "Performance target: under 5 ms on a cold start, 1-3 ms typical on warm systems.\n"
             "\n"
             "Returns:\n"
             "    dict with physical_cores, numa_nodes, the GPU keys of detect_gpu_backends(),\n"
             "    python_version, subinterpreter_support, platform, detected_at, detector\n"
             "    (\"native\") and detection_time_ms. When detection fails, detector is\n"
             "    \"native_fallback\", the values are safe defaults and error holds the failure."),
};

// The order of these steps is the order of the module's names (dir(), vars()).
void exec_sondrel(PyObject* module) {
  // sys, os and time become module attributes because the probes fetch them with module_global on
  // every call. Without them those lookups fail, and rebinding one later changes what the probes
  // run.
  capi::import_into(module, "sys");
  capi::import_into(module, "os");
  capi::import_into(module, "time");
  // Added after the imports, so the probe names follow sys, os and time in dir() and vars().
  capi::add_functions(module, functions);
}

}  // namespace

// Ties the extension symbol sondrel to the dotted name morvane.native.sondrel, the docstring above
// and exec_sondrel, which fills the new module.
CAPI_MODULE(sondrel, "morvane.native.sondrel", module_doc, exec_sondrel)

}  // namespace morvane::sondrel
