// Workload-characteristic change and dominant pattern over the orchestrator's histories.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capi/python.hpp"
#include "history_reading.hpp"
#include "keldmar_calls.hpp"
#include "workload_window.hpp"

namespace morvane::keldmar {

namespace {

const capi::Name kParallelization("parallelization_potential");
const capi::Name kCpu("cpu_intensity");
const capi::Name kMemory("memory_intensity");
const std::array<const capi::Name*, 3> kCharacteristics = {&kParallelization, &kCpu, &kMemory};

const capi::Name kMixed("mixed");

using Analyses = std::array<capi::Ref, kMinCharacteristicEntries>;

// The last six analyses, oldest first, or false at the first one that lacks a
// characteristic. The references are kept: summing runs Python code that may drop them
// from the history.
bool collect_analyses(PyObject* history, Py_ssize_t entries, Analyses& analyses) {
  const Py_ssize_t first = entries - kMinCharacteristicEntries;
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    capi::Ref entry = history_entry(history, first + static_cast<Py_ssize_t>(i));
    if (entry.get() == Py_None) capi::raise(PyExc_TypeError, "'NoneType' object is not iterable");
    if (!PyDict_CheckExact(entry.get())) capi::raise_expected_type("dict", entry.get());
    for (const capi::Name* key : kCharacteristics) {
      if (!capi::checked_status(PyDict_Contains(entry.get(), key->get()))) return false;
    }
    analyses[i] = std::move(entry);
  }
  return true;
}

// sum + analysis[key] with the interpreter's float addition, back to a double.
double add_characteristic(double sum, PyObject* analysis, const capi::Name& key) {
  PyObject* found = PyDict_GetItemWithError(analysis, key.get());
  if (found == nullptr) {
    // Validated present, but an earlier addition may have run code that removed it.
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.get());
    throw capi::PyErrorSet{};
  }
  const capi::Ref value = capi::Ref::borrow(found);
  const capi::Ref total = capi::checked(PyNumber_Add(capi::to_python(sum).get(), value.get()));
  return capi::to_double(total.get());
}

// Sums of each characteristic over analyses[begin, begin + 3), entry by entry.
std::array<double, 3> window_sums(const Analyses& analyses, std::size_t begin) {
  std::array<double, 3> sums{};
  for (std::size_t i = begin; i < begin + kCharacteristicWindow; ++i) {
    for (std::size_t k = 0; k < kCharacteristics.size(); ++k) {
      sums[k] = add_characteristic(sums[k], analyses[i].get(), *kCharacteristics[k]);
    }
  }
  return sums;
}

// Occurrence counts of pattern names (exact str or None) in order of first occurrence.
class PatternTally {
 public:
  void count(PyObject* name) { ++counts_[position_of(name)]; }

  capi::Ref dominant() const {
    const auto index = dominant_index(counts_);
    return capi::Ref::borrow(index ? names_[*index] : kMixed.get());
  }

 private:
  // Pattern names usually repeat as the very same objects, so a small direct-mapped cache
  // from object identity to position answers most look-ups without hashing the text or a
  // data-dependent search. Each slot holds a reference, so a cached address can never be
  // reused by another object.
  struct IdentitySlot {
    capi::Ref name;
    std::size_t position = 0;
  };
  static constexpr std::size_t kIdentitySlots = 64;

  static std::size_t slot_of(PyObject* name) {
    // Fibonacci hashing of the address; the low bits are alignment.
    const auto address = reinterpret_cast<std::uintptr_t>(name) >> 4;
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 58);
  }

  std::size_t position_of(PyObject* name) {
    IdentitySlot& slot = identities_[slot_of(name)];
    if (slot.name.get() == name) return slot.position;
    const std::size_t position = lookup(name);
    slot = {capi::Ref::borrow(name), position};
    return position;
  }

  std::size_t lookup(PyObject* name) {
    if (PyObject* found = PyDict_GetItemWithError(positions_.get(), name)) {
      return PyLong_AsSize_t(found);
    }
    if (PyErr_Occurred()) throw capi::PyErrorSet{};
    const std::size_t position = names_.size();
    const capi::Ref index = capi::checked(PyLong_FromSize_t(position));
    capi::checked_status(PyDict_SetItem(positions_.get(), name, index.get()));
    names_.push_back(name);
    counts_.push_back(0);
    return position;
  }

  capi::Ref positions_ = capi::checked(PyDict_New());  // name -> position in names_
  std::vector<PyObject*> names_;  // borrowed: the keys of positions_ keep them alive
  std::vector<std::int64_t> counts_;
  std::array<IdentitySlot, kIdentitySlots> identities_{};
};

}  // namespace

std::tuple<bool, double, double, double> detect_workload_characteristics_change(
    capi::List pattern_history, double change_threshold) {
  constexpr std::tuple<bool, double, double, double> unchanged{false, 0.0, 0.0, 0.0};
  const Py_ssize_t entries = history_length(pattern_history);
  if (entries < kMinCharacteristicEntries) return unchanged;
  Analyses analyses;
  if (!collect_analyses(pattern_history.obj, entries, analyses)) return unchanged;
  const auto recent = window_sums(analyses, kCharacteristicWindow);
  const auto older = window_sums(analyses, 0);
  const CharacteristicChanges changes = compare_characteristics(
      {recent[0], older[0]}, {recent[1], older[1]}, {recent[2], older[2]}, change_threshold);
  return {changes.changed, changes.parallelization, changes.cpu, changes.memory};
}

capi::Ref detect_dominant_pattern(capi::List patterns, std::int32_t window_size) {
  const Py_ssize_t entries = history_length(patterns);
  if (entries == 0) return capi::Ref::borrow(kMixed.get());
  PatternTally tally;
  for (Py_ssize_t i = pattern_window_start(entries, window_size); i < entries; ++i) {
    const capi::Ref name = history_entry(patterns.obj, i);
    if (name.get() != Py_None && !PyUnicode_CheckExact(name.get())) {
      capi::raise_expected_type("str", name.get());
    }
    tally.count(name.get());
  }
  return tally.dominant();
}

}  // namespace morvane::keldmar
