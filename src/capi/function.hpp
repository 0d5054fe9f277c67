// The native function object and the declarative description it is built from.
//
// A module declares its functions and methods as FunctionDef tables:
//
//   capi::method<&counter_increment>("increment", {capi::arg("delta") = 1})
//       .returns("int")
//       .doc("Atomically increment and return new value.")
//
// The C++ implementation takes converted values (see Arg<T> in convert.hpp)
// and returns a C++ value (see to_python) or void for None.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "capi/convert.hpp"
#include "capi/object.hpp"

namespace capi {

inline constexpr int max_parameters = 20;

// A parameter default, described as data; the layer makes the Python object.
struct Default {
  enum class Kind : unsigned char { required, none, integer, boolean, real };
  Kind kind = Kind::required;
  long long integer = 0;
  double real = 0;
};

struct Param {
  const char* name = nullptr;
  const char* annotation = nullptr;
  Default fallback{};

  // arg("delta") = 1 gives the parameter a default, as in Python.
  constexpr Param operator=(int value) const { return with({Default::Kind::integer, value, 0}); }
  constexpr Param operator=(long long value) const {
    return with({Default::Kind::integer, value, 0});
  }
  constexpr Param operator=(bool value) const { return with({Default::Kind::boolean, value, 0}); }
  constexpr Param operator=(double value) const { return with({Default::Kind::real, 0, value}); }
  constexpr Param operator=(std::nullptr_t) const { return with({Default::Kind::none, 0, 0}); }
  constexpr bool required() const { return fallback.kind == Default::Kind::required; }

 private:
  constexpr Param with(Default value) const {
    Param copy = *this;
    copy.fallback = value;
    return copy;
  }
};

constexpr Param arg(const char* name, const char* annotation = nullptr) {
  return Param{name, annotation, {}};
}

enum class Kind : unsigned char {
  function,       // every parameter is listed (a plain class's `self` included)
  method,         // bound to instances of the owning extension type
  static_method,  // installed on a type as a staticmethod
};

struct FunctionDef;
// Converts the resolved arguments, calls the implementation and returns a
// new reference; throws PyErrorSet on failure.
using Impl = PyObject* (*)(const FunctionDef& def, PyObject* self, PyObject* const* args);

struct FunctionDef {
  const char* name = nullptr;
  Kind kind = Kind::function;
  Impl impl = nullptr;
  int arity = 0;  // parameters the implementation converts
  std::array<Param, max_parameters> params{};
  int param_count = 0;
  const char* return_annotation = nullptr;
  const char* docstring = nullptr;
  bool ignores_arguments = false;  // a constructor that accepts and ignores anything

  constexpr FunctionDef returns(const char* annotation) const {
    FunctionDef copy = *this;
    copy.return_annotation = annotation;
    return copy;
  }
  constexpr FunctionDef doc(const char* text) const {
    FunctionDef copy = *this;
    copy.docstring = text;
    return copy;
  }
  constexpr FunctionDef ignoring_arguments() const {
    FunctionDef copy = *this;
    copy.ignores_arguments = true;
    return copy;
  }
  constexpr int required_count() const {
    int count = 0;
    while (count < param_count && params[count].required()) ++count;
    return count;
  }
};

namespace detail {

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class R, class Call>
PyObject* finish(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    Py_RETURN_NONE;
  } else {
    return to_python(call()).release();
  }
}

template <class A>
void load_if(Round round, A& slot, PyObject* obj, const char* name) {
  if (Arg<A>::round == round) slot = Arg<A>::load(obj, name);
}

// Self is void for plain functions, else the object struct of the receiver.
template <auto Fn, class Self, class R, class... A>
struct Invoker {
  static PyObject* call(const FunctionDef& def, PyObject* self, PyObject* const* args) {
    return call(def, self, args, std::index_sequence_for<A...>{});
  }
  template <std::size_t... I>
  static PyObject* call(const FunctionDef& def, PyObject* self, PyObject* const* args,
                        std::index_sequence<I...>) {
    [[maybe_unused]] const Param* params = def.params.data();
    std::tuple<Bare<A>...> values;
    (load_if(Round::numbers, std::get<I>(values), args[I], params[I].name), ...);
    (load_if(Round::type_checks, std::get<I>(values), args[I], params[I].name), ...);
    if constexpr (std::is_void_v<Self>) {
      (void)self;
      return finish<R>([&]() -> R { return Fn(std::move(std::get<I>(values))...); });
    } else {
      return finish<R>(
          [&]() -> R { return Fn(as<Self>(self), std::move(std::get<I>(values))...); });
    }
  }
};

template <auto Fn, bool IsMethod, class R, class Tuple>
struct InvokerFor;
template <auto Fn, class R, class... A>
struct InvokerFor<Fn, false, R, std::tuple<A...>> {
  using type = Invoker<Fn, void, R, A...>;
};
template <auto Fn, class R, class Self, class... A>
struct InvokerFor<Fn, true, R, std::tuple<Self&, A...>> {
  using type = Invoker<Fn, Self, R, A...>;
};

template <auto Fn, bool IsMethod>
constexpr FunctionDef make_def(const char* name, Kind kind, std::initializer_list<Param> params) {
  using Sig = Signature<decltype(Fn)>;
  using Inv = typename InvokerFor<Fn, IsMethod, typename Sig::result, typename Sig::args>::type;
  FunctionDef def;
  def.name = name;
  def.kind = kind;
  def.impl = &Inv::call;
  def.arity = static_cast<int>(std::tuple_size_v<typename Sig::args>) - (IsMethod ? 1 : 0);
  for (const Param& param : params) def.params[def.param_count++] = param;
  return def;
}

}  // namespace detail

// A module-level function (or a method of a plain Python class, whose `self`
// is then its first listed parameter).
template <auto Fn>
constexpr FunctionDef function(const char* name, std::initializer_list<Param> params = {}) {
  return detail::make_def<Fn, false>(name, Kind::function, params);
}

// A method of an extension type; Fn takes the receiver's struct as Self&.
template <auto Fn>
constexpr FunctionDef method(const char* name, std::initializer_list<Param> params = {}) {
  return detail::make_def<Fn, true>(name, Kind::method, params);
}

// A static method of an extension type.
template <auto Fn>
constexpr FunctionDef static_method(const char* name, std::initializer_list<Param> params = {}) {
  return detail::make_def<Fn, false>(name, Kind::static_method, params);
}

// A constructor's argument handling: Fn(Self&, args...) runs on the freshly
// allocated object; argument errors name the function "__cinit__".
template <auto Fn>
constexpr FunctionDef constructor(std::initializer_list<Param> params = {}) {
  return detail::make_def<Fn, true>("__cinit__", Kind::method, params);
}

// Creates the function object for `def`. `owner` is the extension type of a
// method (checked against the receiver) or null; `qualname_prefix` is the
// owning class's name or null for module functions.
Ref make_function(const FunctionDef& def, PyObject* module_name, PyTypeObject* owner,
                  const char* qualname_prefix);

// Adds module functions to a module, in table order.
void add_functions(PyObject* module, std::span<const FunctionDef> defs);

// What a tuple/dict call resolves into: one borrowed object per parameter.
struct ResolvedCall {
  PyObject* slots[max_parameters] = {};
};

// The function record a constructor resolves its arguments against (the
// interned names and the default objects), made with its type and owned by
// the type's definition (see TypeDefinition) for the rest of the process.
// Nothing it holds can refer back to it, so the collector need not see it.
class ConstructorRecord {
 public:
  ConstructorRecord() = default;
  ConstructorRecord(const ConstructorRecord&) = delete;
  ConstructorRecord& operator=(const ConstructorRecord&) = delete;
  // Runs at process exit, after the interpreter is gone: abandoned, not released.
  ~ConstructorRecord() { function_.release(); }

  // Makes the record once; a type made again (an import retried) reuses it.
  void make(const FunctionDef& def);
  PyObject* function() const noexcept { return function_.get(); }

 private:
  Ref function_;
};

namespace detail {
// One record per constructor declaration.
template <const FunctionDef* Init>
inline ConstructorRecord constructor_record;
}  // namespace detail

// Resolves a constructor call as tp_new receives it (argument tuple and
// keyword dict).
void resolve_tuple_call(const ConstructorRecord& constructor, PyObject* args, PyObject* kwargs,
                        ResolvedCall& resolved);

// The Python object of a parameter default (a new reference).
Ref default_value(const Default& value);

}  // namespace capi
