// CPU-side probes: the CPUs the process may use and the machine's NUMA nodes.
#include <cstdint>

#include "capi/convert.hpp"
#include "probe_support.hpp"
#include "probes.hpp"

namespace morvane::sondrel {

namespace {

const capi::Name os_name("os"), sys_name("sys");
const capi::Name sched_getaffinity("sched_getaffinity"), cpu_count("cpu_count");
const capi::Name path("path"), exists("exists"), listdir("listdir");
const capi::Name platform("platform"), linux_platform("linux"), windows_platform("win32");
const capi::Name startswith("startswith"), isdigit("isdigit"), node_prefix("node");

constexpr const char* numa_directory = "/sys/devices/system/node";

capi::Ref small_int(long value) {
  return capi::checked(PyLong_FromLong(value));
}

bool equals(PyObject* left, PyObject* right) {
  return capi::checked_status(PyObject_RichCompareBool(left, right, Py_EQ)) != 0;
}

// `os.cpu_count() or 1`: the machine's logical CPUs, where it can tell.
std::int32_t cpu_count_or_one(PyObject* os) {
  capi::Ref count = capi::call_method(os, cpu_count);
  return capi::truth(count.get()) ? capi::to_int32(count.get()) : 1;
}

// node0, node12: "node" followed by digits only. Other entries of the
// directory (online, possible, has_cpu) describe the nodes, they are not ones.
bool is_node_entry(PyObject* name) {
  if (!capi::truth(capi::call_method(name, startswith, {node_prefix.get()}).get())) return false;
  capi::Ref number = capi::checked(PySequence_GetSlice(name, 4, PY_SSIZE_T_MAX));
  return capi::truth(capi::call_method(number.get(), isdigit).get());
}

// Counts node directories, so nodes numbered 0 and 2 count as two.
std::int32_t linux_numa_nodes(PyObject* os) {
  capi::Ref directory = capi::to_python(numa_directory);
  capi::Ref os_path = capi::get_attr(os, path);
  if (!capi::truth(capi::call_method(os_path.get(), exists, {directory.get()}).get())) return 1;
  capi::Ref entries = capi::call_method(os, listdir, {directory.get()});
  capi::Ref iterator = capi::checked(PyObject_GetIter(entries.get()));
  std::int32_t nodes = 0;
  while (capi::Ref entry = capi::Ref::steal(PyIter_Next(iterator.get()))) {
    if (is_node_entry(entry.get())) {
      if (nodes == INT32_MAX) capi::raise(PyExc_OverflowError, "value too large to convert to int");
      ++nodes;
    }
  }
  if (PyErr_Occurred()) capi::throw_error_set();
  return nodes > 0 ? nodes : 1;
}

// kernel32's GetNumaHighestNodeNumber reports the highest node number, so
// nodes numbered 0 and 2 count as three. kernel32 is loaded, and the
// function's types declared, anew on every call.
std::int32_t windows_numa_nodes() {
  capi::Ref ctypes = capi::import("ctypes");
  capi::Ref wintypes = capi::get_attr(capi::import_for("ctypes", {"wintypes"}).get(), "wintypes");
  capi::Ref win_dll = capi::get_attr(ctypes.get(), "WinDLL");
  capi::Ref library_name = capi::to_python("kernel32");
  capi::Ref kernel32 =
      capi::call_with_keywords(win_dll.get(), {library_name.get()}, {{"use_last_error", Py_True}});
  capi::Ref function = capi::get_attr(kernel32.get(), "GetNumaHighestNodeNumber");
  capi::set_attr(function.get(), "restype", capi::get_attr(wintypes.get(), "BOOL").get());
  capi::Ref pointer_type = capi::call(capi::get_attr(ctypes.get(), "POINTER").get(),
                                      {capi::get_attr(ctypes.get(), "c_ulong").get()});
  capi::Ref argtypes = capi::checked(PyList_New(1));
  PyList_SET_ITEM(argtypes.get(), 0, pointer_type.release());
  capi::set_attr(function.get(), "argtypes", argtypes.get());

  capi::Ref highest_node = capi::call(capi::get_attr(ctypes.get(), "c_ulong").get());
  capi::Ref reference =
      capi::call(capi::get_attr(ctypes.get(), "byref").get(), {highest_node.get()});
  capi::Ref succeeded = capi::call(function.get(), {reference.get()});
  if (!capi::truth(succeeded.get())) return 1;
  capi::Ref highest = capi::get_attr(highest_node.get(), "value");
  capi::Ref count = capi::checked(PyNumber_Add(highest.get(), small_int(1).get()));
  return capi::to_int32(count.get());
}

}  // namespace

std::int32_t detect_physical_cores() {
  std::int32_t cores = 1;
  const bool probed = completes([&] {
    capi::Ref os = module_global(os_name);
    if (capi::has_attr(os.get(), sched_getaffinity)) {
      capi::Ref cpus = capi::call_method(os.get(), sched_getaffinity, {small_int(0).get()});
      const Py_ssize_t length = PyObject_Size(cpus.get());
      if (length < 0) capi::throw_error_set();
      cores = capi::to_int32(capi::checked(PyLong_FromSsize_t(length)).get());
    } else {
      cores = cpu_count_or_one(os.get());
    }
  });
  if (!probed) {
    // Deliberately unguarded: when even the CPU count fails, the caller hears of it.
    return cpu_count_or_one(module_global(os_name).get());
  }
  return cores > 1 ? cores : 1;
}

std::int32_t detect_numa_nodes() {
  std::int32_t nodes = 1;
  const bool probed = completes([&] {
    capi::Ref platform_name = capi::get_attr(module_global(sys_name).get(), platform);
    if (equals(platform_name.get(), linux_platform.get())) {
      nodes = linux_numa_nodes(module_global(os_name).get());
    } else if (equals(platform_name.get(), windows_platform.get())) {
      if (!completes([&] { nodes = windows_numa_nodes(); })) nodes = 1;
    }
    // macOS and every other platform: no NUMA to speak of.
  });
  return probed ? nodes : 1;
}

}  // namespace morvane::sondrel
