// The interpreter probe and the capability record that gathers every probe.
#include "capi/convert.hpp"
#include "gpu_record.hpp"
#include "probe_support.hpp"
#include "probes.hpp"

namespace morvane::sondrel {

namespace {

// These modules are read through module_global on each use, not imported by this file.
const capi::Name sys_name("sys"), os_name("os"), time_name("time");
const capi::Name version_info("version_info"), major("major"), minor("minor"), micro("micro");
const capi::Name platform("platform"), cpu_count("cpu_count");
const capi::Name perf_counter("perf_counter"), wall_clock("time");
const capi::Name physical_cores_probe("detect_physical_cores"),
    numa_nodes_probe("detect_numa_nodes"), gpu_probe("detect_gpu_backends"),
    python_probe("detect_python_version");

// Record keys other than the GPU record's.
const capi::Name physical_cores("physical_cores"), numa_nodes("numa_nodes");
const capi::Name python_version("python_version"), subinterpreter_support("subinterpreter_support");
const capi::Name detected_at("detected_at"), detector("detector"), error("error");
const capi::Name detection_time_ms("detection_time_ms");

void set(PyObject* record, const capi::Name& name, PyObject* item) {
  capi::checked_status(PyDict_SetItem(record, name.get(), item));
}

// Calls the named function of the module's `time` global, which is perf_counter for durations and
// time for the wall-clock stamp.
capi::Ref read_clock(const capi::Name& clock) {
  return capi::call_method(module_global(time_name).get(), clock);
}

// Milliseconds since `start`, on the perf_counter clock.
capi::Ref milliseconds_since(double start) {
  capi::Ref start_value = capi::to_python(start);
  capi::Ref seconds =
      capi::checked(PyNumber_Subtract(read_clock(perf_counter).get(), start_value.get()));
  capi::Ref per_second = capi::checked(PyLong_FromLong(1000));
  return capi::checked(PyNumber_Multiply(seconds.get(), per_second.get()));
}

capi::Ref call_probe(const capi::Name& probe) {
  return capi::call(module_global(probe).get());
}

// Each key is set in a fixed order, so the dictionary lists them in that order. Any raised error
// leaves the record half-filled, and detect_capabilities then drops it for the fallback record.
void fill_record(PyObject* record, double start) {
  set(record, physical_cores, call_probe(physical_cores_probe).get());
  set(record, numa_nodes, call_probe(numa_nodes_probe).get());
  capi::Ref gpu = call_probe(gpu_probe);
  // Only the gpu_fields keys are copied. A missing key raises from PyObject_GetItem and sends
  // detection to the fallback record.
  for (const capi::Name& field : gpu_fields) {
    set(record, field, capi::checked(PyObject_GetItem(gpu.get(), field.get())).get());
  }
  // The probe must return exactly two items: the version text and the sub-interpreter flag.
  auto [version, support] = capi::unpack<2>(call_probe(python_probe).get());
  set(record, python_version, version.get());
  set(record, subinterpreter_support, support.get());
  set(record, platform, capi::get_attr(module_global(sys_name).get(), platform).get());
  set(record, detected_at, read_clock(wall_clock).get());
  capi::Ref native = capi::to_python("native");
  set(record, detector, native.get());
  set(record, detection_time_ms, milliseconds_since(start).get());
}

// The record of a failed detection: safe values, what little is known for
// sure, and the failure's text.
capi::Ref fallback_record(PyObject* failure, double start) {
  capi::Ref record = capi::checked(PyDict_New());
  capi::Ref cores = capi::call_method(module_global(os_name).get(), cpu_count);
  // `os.cpu_count() or 1`: a None or 0 count becomes 1.
  if (!capi::truth(cores.get())) cores = capi::checked(PyLong_FromLong(1));
  set(record.get(), physical_cores, cores.get());
  capi::Ref one = capi::checked(PyLong_FromLong(1));
  set(record.get(), numa_nodes, one.get());
  // The GPU fields get the starting values of a GPU record (no GPU, CPU back-end) without running
  // any GPU probe.
  capi::Ref gpu = initial_gpu_record();
  for (const capi::Name& field : gpu_fields) {
    set(record.get(), field, capi::checked(PyObject_GetItem(gpu.get(), field.get())).get());
  }
  capi::Ref sys = module_global(sys_name);
  capi::Ref info = capi::get_attr(sys.get(), version_info);
  set(record.get(), python_version,
      capi::checked(PyUnicode_FromFormat("%S.%S", capi::get_attr(info.get(), major).get(),
                                         capi::get_attr(info.get(), minor).get()))
          .get());
  set(record.get(), subinterpreter_support, Py_False);
  set(record.get(), platform, capi::get_attr(sys.get(), platform).get());
  set(record.get(), detected_at, read_clock(wall_clock).get());
  capi::Ref native_fallback = capi::to_python("native_fallback");
  set(record.get(), detector, native_fallback.get());
  set(record.get(), error, capi::checked(PyObject_Str(failure)).get());
  set(record.get(), detection_time_ms, milliseconds_since(start).get());
  return record;
}

}  // namespace

capi::Ref detect_python_version() {
  capi::Ref info = capi::get_attr(module_global(sys_name).get(), version_info);
  capi::Ref version = capi::checked(PyUnicode_FromFormat(
      "%S.%S.%S", capi::get_attr(info.get(), major).get(), capi::get_attr(info.get(), minor).get(),
      capi::get_attr(info.get(), micro).get()));
  // Sub-interpreters are usable from 3.12 on, where the module exists: named
  // _xxsubinterpreters until 3.13 renamed it _interpreters.
  bool support = false;
  capi::Ref first_supported = capi::checked(Py_BuildValue("(ii)", 3, 12));
  // version_info compares like a tuple, so (3, 11, 9, ...) is below (3, 12) and (3, 12, 0, ...) is
  // not.
  if (capi::checked_status(PyObject_RichCompareBool(info.get(), first_supported.get(), Py_GE))) {
    // The || stops at the first module that imports, so the old name is tried first.
    support = capi::import_or_null("_xxsubinterpreters") || capi::import_or_null("_interpreters");
  }
  return capi::checked(Py_BuildValue("(OO)", version.get(), support ? Py_True : Py_False));
}

capi::Ref detect_capabilities() {
  capi::Ref record = capi::checked(PyDict_New());
  // Read before any probe runs, so detection_time_ms covers the whole attempt, including a failed
  // one and the fallback.
  const double start = capi::to_double(read_clock(perf_counter).get());
  capi::Ref failure;
  // On failure the exception is kept in `failure`, and the partly written record is discarded.
  if (completes([&] { fill_record(record.get(), start); }, &failure)) return record;
  return fallback_record(failure.get(), start);
}

}  // namespace morvane::sondrel
