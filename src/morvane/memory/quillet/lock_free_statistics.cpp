#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "atomic_counter.hpp"
#include "capi/python.hpp"
#include "capi/type.hpp"
#include "counter_calls.hpp"
#include "quillet_module.hpp"
#include "quillet_types.hpp"

namespace morvane::quillet {

namespace {

// The twelve counters, in field order.
enum Field : int {
  total_allocations,
  total_deallocations,
  current_allocations,
  bytes_allocated,
  bytes_reserved,
  peak_allocations,
  peak_bytes_allocated,
  bucketed_allocations,
  fallback_allocations,
  alignment_padding_bytes,
  total_allocation_time_ns,
  total_deallocation_time_ns,
  field_count,
};

constexpr const char* field_names[field_count] = {
    "total_allocations",       "total_deallocations",      "current_allocations",
    "bytes_allocated",         "bytes_reserved",           "peak_allocations",
    "peak_bytes_allocated",    "bucketed_allocations",     "fallback_allocations",
    "alignment_padding_bytes", "total_allocation_time_ns", "total_deallocation_time_ns",
};

struct StatisticsObject {
  PyObject_HEAD capi::Ref lock;
  std::array<capi::Ref, field_count> counters;

  // A new reference: a counter's Python method may replace its own
  // attribute, and the call must not lose the object it runs on.
  capi::Ref operator[](Field field) const { return counters[field].copy(); }
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(lock.get());
    for (const capi::Ref& counter : counters) Py_VISIT(counter.get());
    return 0;
  }
  void clear() {
    lock = capi::Ref::borrow(Py_None);
    for (capi::Ref& counter : counters) counter = capi::Ref::borrow(Py_None);
  }
};

void init(StatisticsObject& self) {
  self.lock = new_lock();
  for (capi::Ref& counter : self.counters)
    counter = capi::construct<CounterObject>(atomic_counter_type());
}

void update_peaks(StatisticsObject& self, Reading& allocations, Reading& bytes) {
  raise_counter_to(self.counters[peak_allocations], allocations);
  raise_counter_to(self.counters[peak_bytes_allocated], bytes);
}

// A reading handed on as an `int`-typed argument of _update_peaks: readings
// of native counters already are; any other goes through int().
Reading as_int_argument(Reading reading, const char* parameter) {
  if (reading.is_native()) return reading;
  return Reading::object(capi::to_python_int(reading.get(), parameter));
}

void update_peaks_method(StatisticsObject& self, capi::PyInt current_allocs,
                         capi::PyInt current_bytes) {
  Reading allocations = Reading::object(std::move(current_allocs.value));
  Reading bytes = Reading::object(std::move(current_bytes.value));
  update_peaks(self, allocations, bytes);
}

void record_allocation(StatisticsObject& self, capi::PyInt size, bool is_bucketed,
                       capi::PyInt padding, capi::PyInt time_ns) {
  increment_counter(self[total_allocations].get());
  increment_counter(self[current_allocations].get());
  increment_counter(self[bytes_allocated].get(), size.value.get());
  increment_counter(self[is_bucketed ? bucketed_allocations : fallback_allocations].get());
  if (capi::sign_of(padding.value.get()) > 0) {
    increment_counter(self[alignment_padding_bytes].get(), padding.value.get());
  }
  if (capi::sign_of(time_ns.value.get()) > 0) {
    increment_counter(self[total_allocation_time_ns].get(), time_ns.value.get());
  }
  Reading allocations = read_counter(self[current_allocations].get());
  Reading bytes = read_counter(self[bytes_allocated].get());
  if (Py_TYPE(&self) == quillet_module.state().statistics_type.get()) {
    // What calling the method would do: convert both arguments, then update.
    allocations = as_int_argument(std::move(allocations), "current_allocs");
    bytes = as_int_argument(std::move(bytes), "current_bytes");
    update_peaks(self, allocations, bytes);
  } else {
    // A subclass may override _update_peaks.
    static const capi::Name update_peaks_name("_update_peaks");
    capi::call_method(capi::as_object(&self), update_peaks_name, {allocations.get(), bytes.get()});
  }
}

void record_deallocation(StatisticsObject& self, capi::PyInt size, capi::PyInt time_ns) {
  increment_counter(self[total_deallocations].get());
  decrement_counter(self[current_allocations].get());
  decrement_counter(self[bytes_allocated].get(), size.value.get());
  if (capi::sign_of(time_ns.value.get()) > 0) {
    increment_counter(self[total_deallocation_time_ns].get(), time_ns.value.get());
  }
}

// reading > 0, as Python compares it.
bool is_positive(Reading& reading) {
  if (reading.is_native()) return reading.value() > 0;
  capi::Ref zero = capi::to_python(std::int64_t{0});
  return capi::checked_status(PyObject_RichCompareBool(reading.get(), zero.get(), Py_GT)) != 0;
}

// numerator / denominator computed in doubles, when that is exactly what
// Python's true division gives: both values within 2**53.
std::optional<double> exact_quotient(Reading& numerator, Reading& denominator) {
  constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
  auto exact = [&](Reading& r) {
    return r.is_native() && r.value() >= -exact_limit && r.value() <= exact_limit;
  };
  if (!exact(numerator) || !exact(denominator)) return std::nullopt;
  return static_cast<double>(numerator.value()) / static_cast<double>(denominator.value());
}

// numerator / denominator with Python's true division.
capi::Ref true_divide(Reading& numerator, Reading& denominator) {
  if (auto quotient = exact_quotient(numerator, denominator)) return capi::to_python(*quotient);
  return capi::checked(PyNumber_TrueDivide(numerator.get(), denominator.get()));
}

// format(ratio, ".1f") followed by "%", for a float ratio.
capi::Ref percent_text(double ratio) {
  // The formatting that format(x, ".1f") itself uses, then the sign.
  char* digits = PyOS_double_to_string(ratio, 'f', 1, 0, nullptr);
  if (digits == nullptr) throw capi::PyErrorSet{};
  // The digits are ASCII: copied straight into a new ASCII string.
  const std::size_t length = std::strlen(digits);
  capi::Ref text = capi::Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(length) + 1, 127));
  if (text) {
    Py_UCS1* data = PyUnicode_1BYTE_DATA(text.get());
    std::memcpy(data, digits, length);
    data[length] = '%';
  }
  PyMem_Free(digits);
  if (!text) throw capi::PyErrorSet{};
  return text;
}

// The same for any ratio object.
capi::Ref percent_text(PyObject* ratio) {
  if (PyFloat_CheckExact(ratio)) return percent_text(PyFloat_AS_DOUBLE(ratio));
  static const capi::Name spec(".1f");
  capi::Ref text = capi::checked(PyObject_Format(ratio, spec.get()));
  capi::Ref percent = capi::to_python("%");
  return capi::checked(PyUnicode_Concat(text.get(), percent.get()));
}

capi::Ref ratio_text(Reading& bucketed, Reading& total) {
  if (!is_positive(total)) return percent_text(0.0);
  if (auto fraction = exact_quotient(bucketed, total)) return percent_text(*fraction * 100.0);
  capi::Ref fraction = capi::checked(PyNumber_TrueDivide(bucketed.get(), total.get()));
  if (PyFloat_CheckExact(fraction.get())) {
    return percent_text(PyFloat_AS_DOUBLE(fraction.get()) * 100.0);
  }
  capi::Ref hundred = capi::to_python(100.0);
  return percent_text(capi::checked(PyNumber_Multiply(fraction.get(), hundred.get())).get());
}

capi::Ref average(Reading& sum, Reading& count) {
  return is_positive(count) ? true_divide(sum, count) : capi::to_python(0.0);
}

// What a snapshot entry shows: a counter's reading, a figure derived from two
// readings, or the constant mode.
enum class Shown { reading, ratio, average, mode };

struct SnapshotEntry {
  const char* key;  // null: the name of the field shown
  Shown shown;
  Field field = field_count;  // the reading shown, or the ratio's / average's numerator
  Field base = field_count;   // the ratio's or average's denominator
};

// The snapshot's entries, in the dict's insertion order.
constexpr SnapshotEntry snapshot_entries[] = {
    {nullptr, Shown::reading, total_allocations},
    {nullptr, Shown::reading, total_deallocations},
    {nullptr, Shown::reading, current_allocations},
    {nullptr, Shown::reading, bytes_allocated},
    {nullptr, Shown::reading, bytes_reserved},
    {nullptr, Shown::reading, peak_allocations},
    {nullptr, Shown::reading, peak_bytes_allocated},
    {nullptr, Shown::reading, bucketed_allocations},
    {nullptr, Shown::reading, fallback_allocations},
    {"bucketed_allocation_ratio", Shown::ratio, bucketed_allocations, total_allocations},
    {nullptr, Shown::reading, alignment_padding_bytes},
    {"average_allocation_time_ns", Shown::average, total_allocation_time_ns, total_allocations},
    {"average_deallocation_time_ns", Shown::average, total_deallocation_time_ns,
     total_deallocations},
    {"allocation_mode", Shown::mode},
};

// The snapshot's keys (a tuple, in entry order) and a dict with every key in
// order and the constant mode in place, both kept in the module's state.
// Copying the dict clones its key table in one step, which costs much less
// than growing a new dict key by key; the copy's values are then replaced.
struct SnapshotShape {
  PyObject* keys;
  PyObject* dict;
};

SnapshotShape snapshot_shape() {
  QuilletState& kept = quillet_module.state();
  if (!kept.snapshot_shape) {
    static const capi::Name mode("lock-free C11 atomics");
    capi::Ref keys = capi::checked(PyTuple_New(std::size(snapshot_entries)));
    capi::Ref dict = capi::checked(PyDict_New());
    Py_ssize_t index = 0;
    for (const SnapshotEntry& entry : snapshot_entries) {
      capi::Ref key = capi::checked(
          PyUnicode_InternFromString(entry.key ? entry.key : field_names[entry.field]));
      PyObject* value = entry.shown == Shown::mode ? mode.get() : Py_None;
      capi::checked_status(PyDict_SetItem(dict.get(), key.get(), value));
      PyTuple_SET_ITEM(keys.get(), index++, key.release());
    }
    kept.snapshot_keys = std::move(keys);
    kept.snapshot_shape = std::move(dict);
  }
  return {kept.snapshot_keys.get(), kept.snapshot_shape.get()};
}

// Every counter's reading, in field order (a braced list is evaluated left to
// right), each made in place.
template <std::size_t... F>
std::array<Reading, field_count> read_counters(const StatisticsObject& self,
                                               std::index_sequence<F...>) {
  return {read_counter(self[static_cast<Field>(F)].get())...};
}

// Puts snapshot entry E into the copied shape. The entry is a constant here,
// so filling a snapshot unrolls into straight-line code; a reading goes in as
// it is, without a reference of its own.
template <std::size_t E>
void put_entry(PyObject* snapshot, PyObject* keys, std::array<Reading, field_count>& readings) {
  constexpr SnapshotEntry entry = snapshot_entries[E];
  PyObject* key = PyTuple_GET_ITEM(keys, E);
  if constexpr (entry.shown == Shown::reading) {
    capi::checked_status(PyDict_SetItem(snapshot, key, readings[entry.field].get()));
  } else if constexpr (entry.shown == Shown::ratio) {
    capi::Ref text = ratio_text(readings[entry.field], readings[entry.base]);
    capi::checked_status(PyDict_SetItem(snapshot, key, text.get()));
  } else if constexpr (entry.shown == Shown::average) {
    capi::Ref mean = average(readings[entry.field], readings[entry.base]);
    capi::checked_status(PyDict_SetItem(snapshot, key, mean.get()));
  }
  // The mode is already in place in the copied shape.
}

template <std::size_t... E>
void fill_snapshot(PyObject* snapshot, PyObject* keys, std::array<Reading, field_count>& readings,
                   std::index_sequence<E...>) {
  (put_entry<E>(snapshot, keys, readings), ...);
}

capi::Ref get_snapshot(StatisticsObject& self) {
  // Every counter is read first; the derived figures follow.
  std::array<Reading, field_count> readings =
      read_counters(self, std::make_index_sequence<field_count>{});
  const SnapshotShape shape = snapshot_shape();
  capi::Ref snapshot = capi::checked(PyDict_Copy(shape.dict));
  fill_snapshot(snapshot.get(), shape.keys, readings,
                std::make_index_sequence<std::size(snapshot_entries)>{});
  return snapshot;
}

void reset(StatisticsObject& self) {
  // The counters are held until the lock is left: a counter's own store may
  // replace its attribute, and dropping the last reference to it (and
  // running its finaliser) must not happen under the lock.
  std::array<capi::Ref, field_count> held;
  capi::within(self.lock.get(), [&] {
    for (std::size_t i = 0; i < field_count; ++i) {
      held[i] = self.counters[i].copy();
      zero_counter(held[i].get());
    }
  });
}

constexpr capi::FunctionDef constructor = capi::constructor<&init>().ignoring_arguments();

constexpr capi::FunctionDef methods[] = {
    capi::method<&update_peaks_method>(
        "_update_peaks", {capi::arg("current_allocs", "int"), capi::arg("current_bytes", "int")})
        .returns("None")
        .doc("Update peak values using compare-and-swap.\n\n"
             "Raises each peak to the given value unless it already holds at least that much."),
    capi::method<&record_allocation>(
        "record_allocation", {capi::arg("size", "int"), capi::arg("is_bucketed", "bool") = true,
                              capi::arg("padding", "int") = 0, capi::arg("time_ns", "int") = 0})
        .returns("None")
        .doc("Record an allocation event.\n\n"
             "Args:\n"
             "    size: Allocation size in bytes.\n"
             "    is_bucketed: Whether the allocation came from a bucketed pool.\n"
             "    padding: Alignment padding bytes used.\n"
             "    time_ns: Time the allocation took, in nanoseconds."),
    capi::method<&record_deallocation>("record_deallocation",
                                       {capi::arg("size", "int"), capi::arg("time_ns", "int") = 0})
        .returns("None")
        .doc("Record a deallocation event.\n\n"
             "Args:\n"
             "    size: Deallocation size in bytes.\n"
             "    time_ns: Time the deallocation took, in nanoseconds."),
    capi::method<&get_snapshot>("get_snapshot")
        .returns("dict")
        .doc("Get atomic snapshot of statistics.\n\n"
             "Each figure is loaded individually, so a snapshot taken while other threads\n"
             "record is not a consistent cut across counters."),
    capi::method<&reset>("reset").doc("Reset all statistics to zero."),
};

template <Field F>
capi::Ref get_counter(StatisticsObject& self) {
  return capi::Ref::borrow(self.counters[F] ? self.counters[F].get() : Py_None);
}
template <Field F>
void set_counter(StatisticsObject& self, PyObject* value) {
  // Deleting leaves None in place.
  self.counters[F] = capi::Ref::borrow(value ? value : Py_None);
}

template <std::size_t... F>
std::array<PyGetSetDef, field_count + 1> counter_properties(std::index_sequence<F...>) {
  return {capi::property<StatisticsObject, get_counter<Field(F)>, set_counter<Field(F)>>(
              field_names[F])...,
          PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr}};
}

// One property per counter, in field order.
std::array<PyGetSetDef, field_count + 1> properties =
    counter_properties(std::make_index_sequence<field_count>{});

constexpr capi::Alias aliases[] = {
    {"py_record_allocation", "record_allocation"},
    {"py_record_deallocation", "record_deallocation"},
};

}  // namespace

const capi::TypeDefinition lock_free_statistics_definition =
    capi::type<StatisticsObject, &constructor>(
        "morvane.memory.quillet.LockFreeStatistics",
        "Lock-free statistics collection using atomic counters.\n\n"
        "Every update is made with atomic counters and no lock; a lock exists only\n"
        "to serialise reset(). Each counter attribute may be replaced by any object\n"
        "offering the counter methods.")
        .with_methods(methods, aliases)
        .with_properties(properties.data())
        .kept_in<&QuilletState::statistics_type>();

}  // namespace morvane::quillet
