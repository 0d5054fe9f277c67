#include <cstdint>

#include "capi/type.hpp"
#include "quillet_module.hpp"
#include "quillet_types.hpp"

namespace morvane::quillet {

namespace {

struct PointerObject {
  PyObject_HEAD capi::Ref ptr;  // empty stands for None
  std::uint64_t version = 0;
  capi::Ref lock;

  ~PointerObject() { ptr.reset(); }  // the stored object goes before the lock
  // The stored object takes part in cyclic collection: a cycle through it
  // (an object that refers back to its slot) is collected.
  int traverse(visitproc visit, void* arg) {
    Py_VISIT(ptr.get());
    Py_VISIT(lock.get());
    return 0;
  }
  void clear() {
    // The slot is empty before the object goes: its finaliser sees it so.
    capi::Ref stored = std::move(ptr);
    lock = capi::Ref::borrow(Py_None);
  }
};

capi::Ref slot_value(PyObject* obj) {
  return obj == Py_None ? capi::Ref() : capi::Ref::borrow(obj);
}

void init(PointerObject& self, PyObject* initial_value) {
  self.ptr = slot_value(initial_value);
  self.version = 0;
  self.lock = new_lock();
}

capi::Ref load(PointerObject& self) {
  // The reference is taken under the lock, so a concurrent store cannot free it first.
  capi::Ref value = capi::within(self.lock.get(), [&] { return self.ptr.copy(); });
  return value ? std::move(value) : capi::Ref::borrow(Py_None);
}

void store(PointerObject& self, PyObject* value) {
  capi::Ref incoming = slot_value(value);
  capi::Ref outgoing = capi::within(self.lock.get(), [&] {
    capi::Ref old = std::move(self.ptr);
    self.ptr = std::move(incoming);
    ++self.version;
    return old;
  });
  // `outgoing` is released here, after the lock: its finaliser runs unlocked.
}

bool compare_and_swap(PointerObject& self, PyObject* expected, PyObject* new_value) {
  PyObject* wanted = expected == Py_None ? nullptr : expected;
  capi::Ref incoming = slot_value(new_value);
  capi::Ref outgoing;
  return capi::within(self.lock.get(), [&] {
    if (self.ptr.get() != wanted) return false;
    outgoing = std::move(self.ptr);
    self.ptr = std::move(incoming);
    ++self.version;
    return true;
  });
  // Whichever of `incoming` and `outgoing` is still held is released after the lock.
}

std::uint64_t get_version(PointerObject& self) {
  return capi::within(self.lock.get(), [&] { return self.version; });
}

constexpr capi::FunctionDef constructor =
    capi::constructor<&init>({capi::arg("initial_value") = nullptr});

constexpr capi::FunctionDef methods[] = {
    capi::method<&load>("load").returns("Optional[object]").doc("Atomically load pointer value."),
    capi::method<&store>("store", {capi::arg("value")}).doc("Atomically store new pointer value."),
    capi::method<&compare_and_swap>("compare_and_swap",
                                    {capi::arg("expected"), capi::arg("new_value")})
        .returns("bool")
        .doc("Atomically compare and swap pointer."),
    capi::method<&get_version>("get_version")
        .returns("int")
        .doc("Get current version for ABA detection."),
};

}  // namespace

const capi::TypeDefinition atomic_pointer_definition =
    capi::type<PointerObject, &constructor>(
        "morvane.memory.quillet.AtomicPointer",
        "Thread-safe atomic pointer with version tracking.\n\n"
        "The slot is guarded by a threading.Lock: a truly lock-free object slot would need\n"
        "hazard pointers to stay safe under reference counting. The version counts every\n"
        "successful write, so callers can detect A-B-A changes.")
        .with_methods(methods);

}  // namespace morvane::quillet
