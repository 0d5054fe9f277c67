// GPU back-ends: the package's registry first, the nvidia-smi tool when the
// registry cannot be used.
#include "capi/convert.hpp"
#include "gpu_record.hpp"
#include "probe_support.hpp"
#include "probes.hpp"

namespace morvane::sondrel {

namespace {

const capi::Name registry_class("GPUBackendRegistry"), kind_enum("GPUBackendKind");
const capi::Name detect_available("detect_available_backends"), get_best("get_best_available");
const capi::Name cuda_kind("CUDA"), rocm_kind("ROCm"), oneapi_kind("oneAPI");
const capi::Name info("info"), kind("kind"), value("value"), version("version");
const capi::Name device_count("device_count"), memory_gb("memory_gb");
const capi::Name cpu_backend("cpu");
const capi::Name run("run"), returncode("returncode"), stdout_name("stdout");
const capi::Name decode("decode"), strip("strip"), split("split");

// key() indexes gpu_fields by the enum's value, so GpuField and gpu_fields must list the fields in
// the same order.
void set(PyObject* record, GpuField field, PyObject* item) {
  capi::checked_status(PyDict_SetItem(record, key(field).get(), item));
}
void set(PyObject* record, GpuField field, bool flag) {
  set(record, field, flag ? Py_True : Py_False);
}

}  // namespace

// The set calls follow gpu_fields order, so the dictionary's keys come out in that order.
capi::Ref initial_gpu_record() {
  capi::Ref record = capi::checked(PyDict_New());
  capi::Ref zero = capi::checked(PyLong_FromLong(0));
  capi::Ref empty = capi::to_python("");
  set(record.get(), GpuField::has_gpu, false);
  set(record.get(), GpuField::gpu_count, zero.get());
  set(record.get(), GpuField::gpu_memory_mb, zero.get());
  set(record.get(), GpuField::cuda_available, false);
  set(record.get(), GpuField::rocm_available, false);
  set(record.get(), GpuField::oneapi_available, false);
  set(record.get(), GpuField::active_backend, cpu_backend.get());
  set(record.get(), GpuField::backend_version, empty.get());
  return record;
}

namespace {

bool contains(PyObject* container, PyObject* item) {
  return capi::checked_status(PySequence_Contains(container, item)) != 0;
}

capi::Ref best_info(PyObject* best) {
  return capi::get_attr(best, info);
}

// Fills the record from the registry. What it wrote before a failure stays.
void ask_registry(PyObject* record) {
  // Because the from-list is not empty, the import returns the zorund submodule itself rather than
  // the top-level package.
  capi::Ref zorund =
      capi::import_for("morvane.gpu.zorund", {"GPUBackendRegistry", "GPUBackendKind"});
  capi::Ref registry = capi::get_attr(zorund.get(), registry_class);
  capi::Ref kinds = capi::get_attr(zorund.get(), kind_enum);
  // `available` must support both `in` and indexing by a kind, since it is searched here and read
  // by the best kind below.
  capi::Ref available = capi::call_method(registry.get(), detect_available);

  const std::pair<const capi::Name*, GpuField> flags[] = {
      {&cuda_kind, GpuField::cuda_available},
      {&rocm_kind, GpuField::rocm_available},
      {&oneapi_kind, GpuField::oneapi_available},
  };
  // Each flag is True only when that enum member is a key of `available`.
  for (const auto& [member, field] : flags) {
    capi::Ref backend_kind = capi::get_attr(kinds.get(), *member);
    set(record, field, contains(available.get(), backend_kind.get()));
  }

  capi::Ref best = capi::call_method(registry.get(), get_best);
  // active_backend stores the kind's .value, which is what the "cpu" comparison below works on.
  capi::Ref best_kind = capi::get_attr(best_info(best.get()).get(), kind);
  set(record, GpuField::active_backend, capi::get_attr(best_kind.get(), value).get());
  set(record, GpuField::backend_version,
      capi::get_attr(best_info(best.get()).get(), version).get());

  // has_gpu is read back from the stored value, so any active back-end other than "cpu" counts as
  // a GPU.
  capi::Ref active = capi::checked(PyObject_GetItem(record, key(GpuField::active_backend).get()));
  const bool has_gpu =
      capi::checked_status(PyObject_RichCompareBool(active.get(), cpu_backend.get(), Py_NE)) != 0;
  set(record, GpuField::has_gpu, has_gpu);
  // With the CPU as best, gpu_count and gpu_memory_mb keep their starting 0.
  if (!has_gpu) return;

  best_kind = capi::get_attr(best_info(best.get()).get(), kind);
  // If the best kind is missing from `available`, has_gpu stays True while the count and memory
  // stay 0.
  if (!contains(available.get(), best_kind.get())) return;
  capi::Ref devices = capi::checked(PyObject_GetItem(available.get(), best_kind.get()));
  set(record, GpuField::gpu_count, capi::get_attr(devices.get(), device_count).get());
  capi::Ref gigabytes = capi::get_attr(devices.get(), memory_gb);
  capi::Ref per_gigabyte = capi::checked(PyLong_FromLong(1024));
  // int() truncates the product: 7.5 GB gives 7680 MB, and 7.99 GB gives 8181.76, stored as 8181.
  capi::Ref megabytes = capi::checked(PyNumber_Multiply(gigabytes.get(), per_gigabyte.get()));
  set(record, GpuField::gpu_memory_mb, capi::checked(PyNumber_Long(megabytes.get())).get());
}

// Asks nvidia-smi for one GPU name per line. It tells nothing of the back-end
// or the memory, so only has_gpu and gpu_count change.
void ask_nvidia_smi(PyObject* record) {
  // Runs only after the registry attempt failed, so flags that attempt wrote stay in the record
  // and only has_gpu and gpu_count can change here.
  capi::Ref subprocess = capi::import("subprocess");
  capi::Ref command = capi::checked(
      Py_BuildValue("[sss]", "nvidia-smi", "--query-gpu=name", "--format=csv,noheader"));
  capi::Ref timeout = capi::to_python(0.5);
  // With check=False a nonzero exit returns normally, while a missing tool or the 0.5-second
  // timeout raises, and detect_gpu_backends ignores that error.
  capi::Ref result = capi::call_with_keywords(
      capi::get_attr(subprocess.get(), run).get(), {command.get()},
      {{"capture_output", Py_True}, {"timeout", timeout.get()}, {"check", Py_False}});

  capi::Ref zero = capi::checked(PyLong_FromLong(0));
  capi::Ref exit_status = capi::get_attr(result.get(), returncode);
  // A nonzero exit status leaves the record untouched.
  if (!capi::checked_status(PyObject_RichCompareBool(exit_status.get(), zero.get(), Py_EQ))) return;
  capi::Ref output = capi::get_attr(result.get(), stdout_name);
  // Empty output means no GPU names, so nothing changes.
  if (!capi::truth(output.get())) return;

  set(record, GpuField::has_gpu, true);
  // errors="ignore" drops undecodable bytes instead of raising.
  capi::Ref encoding = capi::to_python("utf-8"), errors = capi::to_python("ignore");
  capi::Ref text = capi::call_with_keywords(capi::get_attr(output.get(), decode).get(),
                                            {encoding.get()}, {{"errors", errors.get()}});
  capi::Ref newline = capi::to_python("\n");
  // Blank lines are skipped below: "A\n\nB\n" strips to "A\n\nB" and splits into ["A", "", "B"],
  // which counts as 2.
  capi::Ref lines =
      capi::call_method(capi::call_method(text.get(), strip).get(), split, {newline.get()});
  capi::Ref iterator = capi::checked(PyObject_GetIter(lines.get()));
  Py_ssize_t names = 0;
  while (capi::Ref line = capi::Ref::steal(PyIter_Next(iterator.get()))) {
    if (capi::truth(capi::call_method(line.get(), strip).get())) ++names;
  }
  // PyIter_Next returns null both at the end and on error, so the error indicator tells the two
  // apart.
  if (PyErr_Occurred()) capi::throw_error_set();
  set(record, GpuField::gpu_count, capi::checked(PyLong_FromSsize_t(names)).get());
}

}  // namespace

// The result is always the record: a failed nvidia-smi attempt is ignored, and the starting values
// or partial writes remain.
capi::Ref detect_gpu_backends() {
  capi::Ref record = initial_gpu_record();
  if (!completes([&] { ask_registry(record.get()); })) {
    completes([&] { ask_nvidia_smi(record.get()); });
  }
  return record;
}

}  // namespace morvane::sondrel
