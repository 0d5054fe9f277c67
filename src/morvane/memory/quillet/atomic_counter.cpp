/*
 * Defines the Python type of a signed 64-bit atomic counter, and a native table of function
 * pointers over the same CounterObject steps. The Python-visible methods convert their arguments
 * first, then run the single atomic step with the interpreter lock released. Each method is also
 * bound under a py_ alias. publish_native_api must run after the type is made. It stores the type
 * in native_api, then puts a capsule pointing at that table into the type's dict under
 * __native_api__.
 */
#include "atomic_counter.hpp"

#include "atomic_counter_api.hpp"
#include "capi/python.hpp"
#include "capi/type.hpp"
#include "quillet_types.hpp"

namespace morvane::quillet {

namespace {

// Python-visible methods: the argument is converted first, then the atomic
// step runs with the interpreter lock released.
void init(CounterObject& self, std::int64_t initial_value) {
  // The constructor stores directly with the interpreter lock held, unlike the methods below.
  self.store(initial_value);
}
std::int64_t load(CounterObject& self) {
  // Each lambda is noexcept and touches only the counter, so no Python call or exception can
  // happen while the interpreter lock is released.
  return capi::without_gil([&]() noexcept { return self.load(); });
}
void store(CounterObject& self, std::int64_t value) {
  capi::without_gil([&]() noexcept { self.store(value); });
}
std::int64_t increment(CounterObject& self, std::int64_t delta) {
  return capi::without_gil([&]() noexcept { return self.increment(delta); });
}
std::int64_t decrement(CounterObject& self, std::int64_t delta) {
  return capi::without_gil([&]() noexcept { return self.decrement(delta); });
}
bool compare_and_swap(CounterObject& self, std::int64_t expected, std::int64_t new_value) {
  return capi::without_gil([&]() noexcept { return self.compare_and_swap(expected, new_value); });
}
std::int64_t fetch_and_add(CounterObject& self, std::int64_t delta) {
  return capi::without_gil([&]() noexcept { return self.fetch_add(delta); });
}

// With no argument the counter starts at 0.
constexpr capi::FunctionDef constructor =
    capi::constructor<&init>({capi::arg("initial_value") = 0});

constexpr capi::FunctionDef methods[] = {
    capi::method<&load>("load").returns("int").doc("Atomically load value."),
    capi::method<&store>("store", {capi::arg("value")}).doc("Atomically store value."),
    capi::method<&increment>("increment", {capi::arg("delta") = 1})
        .returns("int")
        .doc("Atomically increment and return new value."),
    capi::method<&decrement>("decrement", {capi::arg("delta") = 1})
        .returns("int")
        .doc("Atomically decrement and return new value."),
    capi::method<&compare_and_swap>("compare_and_swap",
                                    {capi::arg("expected"), capi::arg("new_value")})
        .returns("bool")
        .doc("Atomically compare and swap."),
    capi::method<&fetch_and_add>("fetch_and_add", {capi::arg("delta")})
        .returns("int")
        .doc("Atomically fetch and add."),
};

// The native-only table: the same steps, callable without the interpreter
// lock. Its type is filled in when the type is made.
AtomicCounterApi native_api = {
    [](PyObject* c) { return counter_of(c).load(); },
    [](PyObject* c, std::int64_t v) { counter_of(c).store(v); },
    [](PyObject* c, std::int64_t d) { return counter_of(c).increment(d); },
    [](PyObject* c, std::int64_t d) { return counter_of(c).decrement(d); },
    [](PyObject* c, std::int64_t e, std::int64_t n) {
      return counter_of(c).compare_and_swap(e, n);
    },
    [](PyObject* c, std::int64_t d) { return counter_of(c).fetch_add(d); },
    nullptr,
};

// Each Python-visible method is also bound under its py_ name.
constexpr capi::Alias aliases[] = {
    {"py_load", "load"},
    {"py_store", "store"},
    {"py_increment", "increment"},
    {"py_decrement", "decrement"},
    {"py_compare_and_swap", "compare_and_swap"},
    {"py_fetch_and_add", "fetch_and_add"},
};

}  // namespace

// The type made here is kept in QuilletState::counter_type, and the aliases add the py_ names
// beside the methods.
const capi::TypeDefinition atomic_counter_definition =
    capi::type<CounterObject, &constructor>(
        "morvane.memory.quillet.AtomicCounter",
        "Lock-free signed 64-bit atomic counter.\n\n"
        "Every operation is one sequentially consistent hardware atomic instruction;\n"
        "arithmetic wraps modulo 2**64. The Python-visible methods release the\n"
        "interpreter lock during their atomic step.")
        .with_methods(methods, aliases)
        .kept_in<&QuilletState::counter_type>();

void publish_native_api() {
  PyTypeObject* type = atomic_counter_type();
  // The table's type entry is null until this line, so the table is complete only once the capsule
  // is published.
  native_api.counter_type = type;
  // The capsule has no destructor: it points at static storage that outlives it.
  capi::Ref capsule = capi::checked(PyCapsule_New(&native_api, kAtomicCounterApiCapsule, nullptr));
  // Written straight into tp_dict, so the capsule is reached as an attribute of the type itself.
  capi::checked_status(PyDict_SetItemString(type->tp_dict, "__native_api__", capsule.get()));
}

}  // namespace morvane::quillet
