// Small conveniences over the object protocol, all throwing PyErrorSet.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "capi/error.hpp"

namespace capi {

// An attribute or method name, interned once and kept for the process.
class Name {
 public:
  explicit constexpr Name(const char* text) : text_(text) {}
  PyObject* get() const {
    if (object_ == nullptr) object_ = checked(PyUnicode_InternFromString(text_)).release();
    return object_;
  }
  const char* text() const { return text_; }

 private:
  const char* text_;
  mutable PyObject* object_ = nullptr;
};

Ref import(const char* module);
// The module, or an empty Ref when importing it raises ImportError (as
// `try: import module` / `except ImportError` would); other errors propagate.
Ref import_or_null(const char* module);
// The module that `from module import names...` takes its names from: a
// package gets its listed submodules imported, as the statement would.
Ref import_for(const char* module, std::initializer_list<const char*> names);

Ref get_attr(PyObject* obj, const char* name);
Ref get_attr(PyObject* obj, const Name& name);
// The attribute, or an empty Ref on AttributeError; other errors propagate.
Ref find_attr(PyObject* obj, const Name& name);
// hasattr(obj, name).
inline bool has_attr(PyObject* obj, const Name& name) {
  return static_cast<bool>(find_attr(obj, name));
}
void set_attr(PyObject* obj, const char* name, PyObject* value);

// Reads the items of `obj` into items[0 .. count): an exact tuple or list in
// place, anything else by iteration (a non-iterable raises the interpreter's
// "is not iterable" TypeError). Returns how many items there were, counting
// only to count + 1; the caller words a wrong count.
std::size_t read_items(PyObject* obj, Ref* items, std::size_t count);

// `a, b = obj` for exactly N items, with the interpreter's wording when the
// object is not iterable or holds another number of items.
void unpack_into(PyObject* obj, Ref* items, std::size_t count);
template <std::size_t N>
std::array<Ref, N> unpack(PyObject* obj) {
  std::array<Ref, N> items;
  unpack_into(obj, items.data(), N);
  return items;
}

// A module global as the module's own code sees it: the module namespace,
// then builtins; NameError when neither has it.
Ref module_global(PyObject* module, const Name& name);

// Runs `work` with the interpreter lock released; work must not touch any
// Python object, nor throw (an exception would leave the lock released).
// Re-taking the lock during interpreter finalisation ends the thread by a
// forced unwind; nothing here (nor in the callers' frames up to the
// interpreter, see guard()) stops it, and destructors on its way leave
// Python objects alone (see interpreter_held()).
template <class Work>
auto without_gil(Work&& work) {
  static_assert(noexcept(work()), "work done without the interpreter lock must be noexcept");
  PyThreadState* state = PyEval_SaveThread();
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    PyEval_RestoreThread(state);
  } else {
    auto result = work();
    PyEval_RestoreThread(state);
    return result;
  }
}

// obj(args...) and obj.name(args...), with borrowed arguments.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args = {});
Ref call_method(PyObject* obj, const Name& name, std::initializer_list<PyObject*> args = {});
// callable(*args, **keywords), the keywords given as (name, value) pairs.
Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> args,
                       std::initializer_list<std::pair<const char*, PyObject*>> keywords);

// `import name` into the module's namespace; returns the module.
Ref import_into(PyObject* module, const char* name);
// `from source import a, b, ...` into the module's namespace.
void import_names_into(PyObject* module, const char* source,
                       std::initializer_list<const char*> names);
// `import logging`, `logger = logging.getLogger(__name__)`, logger.info(message).
void log_load_message(PyObject* module, const char* message);

// Runs body inside `with manager:`: __enter__ first; __exit__(None, None,
// None) after a normal end, or __exit__ with the exception when the body
// raised, after which the exception propagates. A plain threading.Lock is
// entered and left through its own acquire and release, without a bound
// method or an argument tuple: the same steps its __enter__ and __exit__ take.
//
// __exit__ may be Python code, so it runs after the body's exception has
// been caught, never from a destructor while it unwinds.
class ContextSection {
 public:
  explicit ContextSection(PyObject* manager);
  // Leaves after the body ended normally.
  void close();
  // Leaves after the body raised, its error pending; then the error
  // propagates (or the one __exit__ raised, with the body's as context).
  [[noreturn]] void close_after_error();
  ContextSection(const ContextSection&) = delete;
  ContextSection& operator=(const ContextSection&) = delete;
  // No destructor work: a section still entered when it goes is one that a
  // forced unwind leaves (the thread is ended at exit), and it stays so.

 private:
  PyObject* lock_ = nullptr;  // set while a plain lock is held
  Ref exit_;                  // set while any other manager is entered
};

template <class Body>
auto within(PyObject* manager, Body&& body) {
  ContextSection section(manager);
  auto leave_after_error = [&]() -> decltype(body()) { section.close_after_error(); };
  if constexpr (std::is_void_v<decltype(body())>) {
    on_python_error(body, leave_after_error);
    section.close();
  } else {
    auto result = on_python_error(body, leave_after_error);
    section.close();
    return result;
  }
}

}  // namespace capi
