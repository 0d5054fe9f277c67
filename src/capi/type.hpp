// Extension types: creation, methods, constructors and properties.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>

#include "capi/function.hpp"
#include "capi/module.hpp"

namespace capi {

// An extension type, declared in one place: its object struct T, constructor,
// methods, aliases, properties and any further slots. The lifecycle comes
// from T: dealloc<T> always, and when T has traverse() and clear() the type
// takes part in cyclic collection (Py_TPFLAGS_HAVE_GC) through them.
//
//   const capi::TypeDefinition pointer_type =
//       capi::type<PointerObject, &constructor>("morvane.memory.quillet.AtomicPointer", doc)
//           .with_methods(methods);
struct Alias {
  const char* alias;
  const char* original;
};

struct TypeDefinition {
  const char* name = nullptr;  // the full dotted path, e.g. "morvane.memory.quillet.AtomicCounter"
  const char* doc = nullptr;
  int basic_size = 0;
  unsigned int flags = 0;
  newfunc new_object = nullptr;
  destructor dealloc = nullptr;
  traverseproc traverse = nullptr;
  inquiry clear = nullptr;
  const FunctionDef* constructor = nullptr;
  std::span<const FunctionDef> methods{};
  std::span<const Alias> aliases{};
  PyGetSetDef* properties = nullptr;          // null-terminated, static: the type keeps it
  std::span<const PyType_Slot> more_slots{};  // e.g. Py_tp_repr, Py_sq_length
  ConstructorRecord* constructor_record = nullptr;
  void (*keep)(Ref type) = nullptr;  // stores the type in the module's state, if kept there

  constexpr TypeDefinition with_methods(std::span<const FunctionDef> table,
                                        std::span<const Alias> names = {}) const {
    TypeDefinition copy = *this;
    copy.methods = table;
    copy.aliases = names;
    return copy;
  }
  constexpr TypeDefinition with_properties(PyGetSetDef* table) const {
    TypeDefinition copy = *this;
    copy.properties = table;
    return copy;
  }
  constexpr TypeDefinition with_slots(std::span<const PyType_Slot> slots) const {
    TypeDefinition copy = *this;
    copy.more_slots = slots;
    return copy;
  }
  // The module's state keeps the type in `Member`, e.g. kept_in<&QuilletState::counter_type>().
  template <auto Member>
  constexpr TypeDefinition kept_in() const;
};

namespace detail {
template <class State>
State state_of_member(TypeRef State::* member);

template <auto Member>
void keep_in_state(Ref type) {
  using State = decltype(state_of_member(Member));
  current_state<State>().*Member = TypeRef(std::move(type));
}
}  // namespace detail

template <auto Member>
constexpr TypeDefinition TypeDefinition::kept_in() const {
  TypeDefinition copy = *this;
  copy.keep = &detail::keep_in_state<Member>;
  return copy;
}

template <class T>
concept Traversable = requires(T& self, visitproc visit, void* arg) {
  { self.traverse(visit, arg) } -> std::same_as<int>;
};
template <class T>
concept Clearable = requires(T& self) { self.clear(); };

// tp_new that allocates T and runs the constructor `Init` (a FunctionDef made
// with capi::constructor) on it. A failed constructor discards the object.
template <class T, const FunctionDef* Init>
PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Ref self = construct<T>(type);
    ResolvedCall resolved;
    if (!Init->ignores_arguments) {
      resolve_tuple_call(detail::constructor_record<Init>, args, kwargs, resolved);
    }
    checked(Init->impl(*Init, self.get(), resolved.slots));
    return self.release();
  });
}

template <class T, const FunctionDef* Init>
constexpr TypeDefinition type(const char* name, const char* doc) {
  TypeDefinition def;
  def.name = name;
  def.doc = doc;
  def.basic_size = static_cast<int>(sizeof(T));
  def.new_object = &new_object<T, Init>;
  def.dealloc = &dealloc<T>;
  static_assert(Traversable<T> == Clearable<T>,
                "a collected object struct needs both traverse(visit, arg) and clear()");
  if constexpr (Traversable<T>) {
    def.flags = Py_TPFLAGS_HAVE_GC;
    def.traverse = &traverse<T>;
    def.clear = &capi::clear<T>;
  }
  def.constructor = Init;
  def.constructor_record = &detail::constructor_record<Init>;
  return def;
}

// Creates the type in `module` (subclassable, immutable, no __dict__,
// pickling refused; inspect.signature() and help() show the constructor's
// parameters), keeps it in the module's state when the definition says so,
// and binds it in the module's namespace under its short name. Its methods
// come later, with add_methods: a module may import what they need in between.
Ref add_type(PyObject* module, const TypeDefinition& def);
// Installs the definition's methods (and static methods), then its aliases,
// into the type's namespace, in order.
void add_methods(PyObject* type, const TypeDefinition& def);

// A plain Python class (created with type(), instances with a __dict__)
// whose functions list their `self` parameter like Python methods do.
Ref make_plain_class(PyObject* module, const char* name, const char* doc,
                     std::span<const FunctionDef> functions);

namespace detail {
// Writes "Name(parameters)\n--\n\n" in front of the type's internal doc.
void add_text_signature(PyObject* type, const FunctionDef& constructor);
}  // namespace detail

// A property whose getter returns a C++ value (see to_python) and whose
// setter receives the new value, or null on deletion.
template <class T, auto Get, auto Set = nullptr>
PyGetSetDef property(const char* name, const char* doc = nullptr) {
  getter get = [](PyObject* self, void*) -> PyObject* {
    return guard<PyObject*>(nullptr, [&] { return to_python(Get(as<T>(self))).release(); });
  };
  setter set = nullptr;
  // Tested by type: an external function's address is not a constant that
  // every build may compare with null.
  if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>) {
    set = [](PyObject* self, PyObject* value, void*) -> int {
      return guard<int>(-1, [&] {
        Set(as<T>(self), value);
        return 0;
      });
    };
  }
  return PyGetSetDef{name, get, set, doc, nullptr};
}

}  // namespace capi
