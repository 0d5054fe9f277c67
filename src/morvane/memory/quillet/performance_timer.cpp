/*
 * Provides a stopwatch type whose only state is the start reading in nanoseconds, taken from
 * time.perf_counter_ns(). start() stores a reading, and elapsed_ns() subtracts it from a fresh
 * reading as Python integers. elapsed_us() and elapsed_ms() call elapsed_ns through the object's
 * own method lookup and divide the result. Nothing is locked, so each timer is meant for one
 * owner.
 */
#include <cstdint>

#include "capi/python.hpp"
#include "capi/type.hpp"
#include "quillet_types.hpp"

namespace morvane::quillet {

namespace {

struct TimerObject {
  // Stays 0 until start() runs, so elapsed_ns() before start() returns the raw clock reading.
  PyObject_HEAD std::int64_t start_ns = 0;
};

// The clock is read through the import system on every call, so a
// substituted `time` module is honoured. The import is the one an `import
// time` statement makes: sys.modules first, and no from-list to handle.
capi::Ref clock_reading() {
  static const capi::Name time_name("time"), perf_counter_ns("perf_counter_ns");
  capi::Ref time = capi::checked(
      PyImport_ImportModuleLevelObject(time_name.get(), nullptr, nullptr, nullptr, 0));
  return capi::call_method(time.get(), perf_counter_ns);
}

void init(TimerObject& self) {
  self.start_ns = 0;
}

void start(TimerObject& self) {
  // The reading is narrowed to a signed 64-bit integer here, and converting it back to Python only
  // happens in elapsed_ns.
  self.start_ns = capi::to_int64(clock_reading().get());
}

capi::Ref elapsed_ns(TimerObject& self) {
  capi::Ref now = clock_reading();
  capi::Ref start = capi::to_python(self.start_ns);
  // The subtraction is done on Python integers, so it cannot overflow in C and returns an exact
  // int.
  return capi::checked(PyNumber_Subtract(now.get(), start.get()));
}

capi::Ref elapsed_in(TimerObject& self, double ns_per_unit) {
  static const capi::Name elapsed_ns_name("elapsed_ns");
  // Calling through the method table, rather than elapsed_ns directly, means a subclass that
  // overrides elapsed_ns also changes elapsed_us and elapsed_ms.
  capi::Ref ns = capi::call_method(capi::as_object(&self), elapsed_ns_name);
  capi::Ref divisor = capi::to_python(ns_per_unit);
  // True division always gives a float, for example 2500000 ns with 1000000.0 ns per unit gives
  // 2.5 ms.
  return capi::checked(PyNumber_TrueDivide(ns.get(), divisor.get()));
}

capi::Ref elapsed_us(TimerObject& self) {
  return elapsed_in(self, 1000.0);
}
capi::Ref elapsed_ms(TimerObject& self) {
  return elapsed_in(self, 1000000.0);
}

// init takes nothing from the call and only sets start_ns back to 0.
constexpr capi::FunctionDef constructor = capi::constructor<&init>().ignoring_arguments();

constexpr capi::FunctionDef methods[] = {
    capi::method<&start>("start").doc("Start timing."),
    capi::method<&elapsed_ns>("elapsed_ns").returns("int").doc("Get elapsed time in nanoseconds."),
    capi::method<&elapsed_us>("elapsed_us")
        .returns("float")
        .doc("Get elapsed time in microseconds."),
    capi::method<&elapsed_ms>("elapsed_ms")
        .returns("float")
        .doc("Get elapsed time in milliseconds."),
};

}  // namespace

const capi::TypeDefinition performance_timer_definition =
    capi::type<TimerObject, &constructor>("morvane.memory.quillet.PerformanceTimer",
                                          "High-resolution timer for performance measurement.")
        .with_methods(methods);

}  // namespace morvane::quillet
