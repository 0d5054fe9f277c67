/*
 * Builds AtomicCounterWrapper, an ordinary Python class that holds an AtomicCounter in its
 * `_counter` attribute. `__init__` creates that counter from the module's `AtomicCounter` global
 * with the given initial value. Every other method looks up `_counter` on each call and calls the
 * counter's `py_`-named method with the same arguments. The int-returning results pass through
 * `checked_int_result`, while `compare_and_swap` returns the counter's result as it is.
 */
#include "counter_wrapper.hpp"

#include "capi/python.hpp"
#include "capi/type.hpp"
#include "quillet_module.hpp"

namespace morvane::quillet {

namespace {

// Must match the "_counter" text that `init` sets; otherwise `forward` would read an attribute
// that never exists.
const capi::Name counter_name("_counter");

// self._counter.<alias>(args...), looked up afresh on every call.
capi::Ref forward(PyObject* self, const capi::Name& alias,
                  std::initializer_list<PyObject*> args = {}) {
  // Because the attribute is read on every call, assigning a new object to `self._counter`
  // redirects all later calls to it.
  capi::Ref counter = capi::get_attr(self, counter_name);
  return capi::call_method(counter.get(), alias, args);
}

void init(PyObject* self, capi::PyInt initial_value) {
  static const capi::Name atomic_counter("AtomicCounter");
  // The type is taken from the module's globals by name at each construction, so rebinding
  // `AtomicCounter` there changes what new wrappers hold.
  capi::Ref type = capi::module_global(quillet_module.module(), atomic_counter);
  capi::Ref counter = capi::call(type.get(), {initial_value.value.get()});
  capi::set_attr(self, "_counter", counter.get());
}

capi::Ref load(PyObject* self) {
  static const capi::Name alias("py_load");
  return capi::checked_int_result(forward(self, alias).get());
}

void store(PyObject* self, capi::PyInt value) {
  static const capi::Name alias("py_store");
  forward(self, alias, {value.value.get()});
}

capi::Ref increment(PyObject* self, capi::PyInt delta) {
  static const capi::Name alias("py_increment");
  return capi::checked_int_result(forward(self, alias, {delta.value.get()}).get());
}

capi::Ref decrement(PyObject* self, capi::PyInt delta) {
  static const capi::Name alias("py_decrement");
  return capi::checked_int_result(forward(self, alias, {delta.value.get()}).get());
}

capi::Ref compare_and_swap(PyObject* self, capi::PyInt expected, capi::PyInt new_value) {
  static const capi::Name alias("py_compare_and_swap");
  // Unlike the other forwards, the result is not passed through `checked_int_result`.
  return forward(self, alias, {expected.value.get(), new_value.value.get()});
}

capi::Ref fetch_and_add(PyObject* self, capi::PyInt delta) {
  static const capi::Name alias("py_fetch_and_add");
  return capi::checked_int_result(forward(self, alias, {delta.value.get()}).get());
}

constexpr capi::FunctionDef functions[] = {
    capi::function<&init>("__init__", {capi::arg("self"), capi::arg("initial_value", "int") = 0}),
    capi::function<&load>("load", {capi::arg("self")}).returns("int"),
    capi::function<&store>("store", {capi::arg("self"), capi::arg("value", "int")}),
    capi::function<&increment>("increment", {capi::arg("self"), capi::arg("delta", "int") = 1})
        .returns("int"),
    capi::function<&decrement>("decrement", {capi::arg("self"), capi::arg("delta", "int") = 1})
        .returns("int"),
    capi::function<&compare_and_swap>(
        "compare_and_swap",
        {capi::arg("self"), capi::arg("expected", "int"), capi::arg("new_value", "int")})
        .returns("bool"),
    capi::function<&fetch_and_add>("fetch_and_add", {capi::arg("self"), capi::arg("delta", "int")})
        .returns("int"),
};

}  // namespace

capi::Ref make_counter_wrapper_class(PyObject* module) {
  return capi::make_plain_class(module, "AtomicCounterWrapper",
                                "Python wrapper for Cython AtomicCounter (backward compatibility).",
                                functions);
}

}  // namespace morvane::quillet
