/*
 * Implements the throwing helpers for imports, attribute access, calls, unpacking and filling a
 * module's namespace. Each C API failure becomes a PyErrorSet through checked, checked_status or
 * raise. ContextSection is entered in its constructor and left through exactly one of close() or
 * close_after_error(). Whether a manager is a plain lock is decided by its exact type, which
 * plain_lock() looks up once per module and caches, with the lock's acquire and release, in the
 * current module's LayerState. Handling makes the body's exception the handled one for the length
 * of the __exit__ call.
 */
#include "capi/python.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "capi/convert.hpp"
#include "capi/module.hpp"
#include "capi/object.hpp"

namespace capi {

Ref import(const char* module) {
  return checked(PyImport_ImportModule(module));
}

Ref import_or_null(const char* module) {
  Ref imported = Ref::steal(PyImport_ImportModule(module));
  // Only an ImportError is cleared and turned into an empty Ref; a success, or any other error,
  // goes through checked, which throws for the pending error.
  if (imported || !PyErr_ExceptionMatches(PyExc_ImportError)) return checked(imported.release());
  PyErr_Clear();
  return Ref();
}

Ref import_for(const char* module, std::initializer_list<const char*> names) {
  // A non-empty fromlist makes the level-0 import return the named module itself rather than its
  // top-level package: import_for("a.b", {"c"}) yields a.b, not a.
  Ref fromlist = checked(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  Py_ssize_t index = 0;
  // PyTuple_SET_ITEM steals the reference that release() hands over, so the tuple owns each name.
  for (const char* name : names)
    PyTuple_SET_ITEM(fromlist.get(), index++, to_python(name).release());
  Ref module_name = to_python(module);
  return checked(
      PyImport_ImportModuleLevelObject(module_name.get(), nullptr, nullptr, fromlist.get(), 0));
}

Ref get_attr(PyObject* obj, const char* name) {
  return checked(PyObject_GetAttrString(obj, name));
}

Ref get_attr(PyObject* obj, const Name& name) {
  return checked(PyObject_GetAttr(obj, name.get()));
}

Ref find_attr(PyObject* obj, const Name& name) {
  Ref value = Ref::steal(PyObject_GetAttr(obj, name.get()));
  if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) return checked(value.release());
  PyErr_Clear();
  return Ref();
}

void set_attr(PyObject* obj, const char* name, PyObject* value) {
  checked_status(PyObject_SetAttrString(obj, name, value));
}

Ref module_global(PyObject* module, const Name& name) {
  // PyDict_GetItemWithError returns a borrowed reference, and null with no error when the key is
  // absent; only that case moves on to builtins, while null with an error set falls through to the
  // throw below.
  PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), name.get());
  if (value == nullptr && !PyErr_Occurred()) {
    value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name.get());
    if (value == nullptr && !PyErr_Occurred()) {
      raise_format(PyExc_NameError, "name '%U' is not defined", name.get());
    }
  }
  if (value == nullptr) throw PyErrorSet{};
  // The dictionaries lent the value, so a reference of its own is taken before returning.
  return Ref::borrow(value);
}

Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
  // No PY_VECTORCALL_ARGUMENTS_OFFSET here: the arguments live in the initializer list, with no
  // writable slot before them.
  return checked(PyObject_Vectorcall(callable, args.begin(), args.size(), nullptr));
}

Ref call_method(PyObject* obj, const Name& name, std::initializer_list<PyObject*> args) {
  // Slot 0 holds the object the method is looked up on, as PyObject_VectorcallMethod expects;
  // count includes it, so call_method(o, name, {a, b}) passes 3.
  std::array<PyObject*, 8> stack{};
  stack[0] = obj;
  std::size_t count = 1;
  for (PyObject* arg : args) stack[count++] = arg;
  // The offset flag lets the interpreter call a bound method with stack + 1 and borrow stack[0]
  // for the callee's self during the call, instead of copying the arguments.
  return checked(PyObject_VectorcallMethod(name.get(), stack.data(),
                                           count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> args,
                       std::initializer_list<std::pair<const char*, PyObject*>> keywords) {
  Ref positional = checked(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t index = 0;
  for (PyObject* arg : args)
    PyTuple_SET_ITEM(positional.get(), index++, Ref::borrow(arg).release());
  Ref named = checked(PyDict_New());
  for (const auto& [name, value] : keywords) {
    // The dictionary takes its own reference to each value; a repeated name keeps the last value
    // given.
    checked_status(PyDict_SetItemString(named.get(), name, value));
  }
  return checked(PyObject_Call(callable, positional.get(), named.get()));
}

std::size_t read_items(PyObject* obj, Ref* items, std::size_t count) {
  if (PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) {
    const auto size = static_cast<std::size_t>(Py_SIZE(obj));
    // The count is capped at count + 1, as the iteration path below stops one past count: with
    // count 2, a 5-item list gives 3 and a 1-item tuple gives 1.
    if (size != count) return std::min(size, count + 1);
    // Every reference is taken before the caller converts any item: converting
    // one may empty a list entry.
    PyObject** in_place = PySequence_Fast_ITEMS(obj);
    for (std::size_t index = 0; index < count; ++index) items[index] = Ref::borrow(in_place[index]);
    return count;
  }
  Ref iterator = checked(PyObject_GetIter(obj));
  auto next = [&] {
    Ref item = Ref::steal(PyIter_Next(iterator.get()));
    // PyIter_Next returns null both at the end and on failure; only a pending error tells them
    // apart.
    if (!item && PyErr_Occurred()) throw PyErrorSet{};
    return item;
  };
  for (std::size_t index = 0; index < count; ++index) {
    items[index] = next();
    // Slots past the end stay as they were; the returned index is how many were filled.
    if (!items[index]) return index;
  }
  // One more item is drawn only to detect surplus; an iterator of three items read with count 2
  // returns 3, and that item is consumed.
  return next() ? count + 1 : count;
}

void unpack_into(PyObject* obj, Ref* items, std::size_t count) {
  // This is checked before read_items so the message is the unpacking one rather than
  // PyObject_GetIter's "is not iterable".
  if (Py_TYPE(obj)->tp_iter == nullptr && !PySequence_Check(obj)) {
    raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                 Py_TYPE(obj)->tp_name);
  }
  const std::size_t found = read_items(obj, items, count);
  if (found > count) {
    raise_format(PyExc_ValueError, "too many values to unpack (expected %zd)",
                 static_cast<Py_ssize_t>(count));
  }
  if (found < count) {
    raise_format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)",
                 static_cast<Py_ssize_t>(count), static_cast<Py_ssize_t>(found));
  }
}

Ref import_into(PyObject* module, const char* name) {
  Ref imported = import(name);
  set_attr(module, name, imported.get());
  return imported;
}

void import_names_into(PyObject* module, const char* source,
                       std::initializer_list<const char*> names) {
  Ref from = import(source);
  for (const char* name : names) {
    Ref key = checked(PyUnicode_FromString(name));
    // The raw call keeps the AttributeError visible so it can be reworded as the ImportError that
    // `from source import name` raises.
    PyObject* value = PyObject_GetAttr(from.get(), key.get());
    if (value == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrorSet{};
      PyErr_Clear();
      raise_format(PyExc_ImportError, "cannot import name %S", key.get());
    }
    Ref owned = Ref::steal(value);
    set_attr(module, name, owned.get());
  }
}

void log_load_message(PyObject* module, const char* message) {
  // Static Names are interned on first use and kept for the process, so repeated loads skip the
  // string conversion.
  static const Name get_logger("getLogger"), info("info");
  Ref logging = import_into(module, "logging");
  Ref module_name = checked(PyModule_GetNameObject(module));
  Ref logger = call_method(logging.get(), get_logger, {module_name.get()});
  // The logger is also bound as the module attribute `logger`, besides `logging` from import_into.
  set_attr(module, "logger", logger.get());
  Ref text = checked(PyUnicode_FromString(message));
  call_method(logger.get(), info, {text.get()});
}

namespace {

// threading.Lock's type and its acquire / release method descriptors, looked
// up once and owned by the module's state.
struct PlainLock {
  PyTypeObject* type;
  PyObject* acquire;
  PyObject* release;
};

PlainLock plain_lock() {
  LayerState& state = ModuleDefinition::current().layer_state();
  // The type is stored last, so a failure in any lookup leaves lock_type empty and the next call
  // repeats the whole lookup.
  if (!state.lock_type) {
    Ref thread = import("_thread");
    Ref type = get_attr(thread.get(), "LockType");
    state.lock_acquire = get_attr(type.get(), "acquire");
    state.lock_release = get_attr(type.get(), "release");
    state.lock_type = TypeRef(std::move(type));
  }
  // The pointers are borrowed from the module's state and stay valid as long as it keeps them.
  return {state.lock_type.get(), state.lock_acquire.get(), state.lock_release.get()};
}

// While alive, `exception` is the one being handled, as inside an except
// block: what __exit__ raises then gets it as __context__, and
// sys.exc_info() inside __exit__ shows it, as in a Python `with`.
class Handling {
 public:
  explicit Handling(PyObject* type, PyObject* exception, PyObject* traceback) {
    // PyErr_GetExcInfo hands over new references to the exception currently being handled; the
    // destructor gives them back.
    PyErr_GetExcInfo(&type_, &value_, &traceback_);
    Py_XINCREF(type);
    Py_XINCREF(exception);
    Py_XINCREF(traceback);
    // PyErr_SetExcInfo steals its three arguments, hence the increments above.
    PyErr_SetExcInfo(type, exception, traceback);
  }
  ~Handling() {
    // Restoring also releases the saved references, since SetExcInfo steals them; during a forced
    // unwind they are left alone.
    if (interpreter_held()) PyErr_SetExcInfo(type_, value_, traceback_);
  }
  Handling(const Handling&) = delete;
  Handling& operator=(const Handling&) = delete;

 private:
  PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

}  // namespace

ContextSection::ContextSection(PyObject* manager) {
  static const Name enter("__enter__"), exit("__exit__");
  const PlainLock plain = plain_lock();
  // Only the exact lock type takes the fast path; a subclass goes through its own __enter__ and
  // __exit__.
  if (Py_TYPE(manager) == plain.type) {
    // The unbound acquire descriptor is called with the lock as its only argument, as
    // lock.acquire() would be.
    checked(PyObject_Vectorcall(plain.acquire, &manager, 1, nullptr));
    lock_ = manager;
    return;
  }
  // __exit__ is looked up before __enter__ runs, as in a with statement: a manager without
  // __exit__ fails without being entered.
  Ref exit_method = get_attr(manager, exit);
  call_method(manager, enter);
  // exit_ is set only after __enter__ succeeded, so a failed __enter__ leaves nothing to leave.
  exit_ = std::move(exit_method);
}

void ContextSection::close() {
  if (lock_ != nullptr) {
    // lock_ is cleared before release runs, so the section counts as left even if release raises.
    PyObject* lock = std::exchange(lock_, nullptr);
    checked(PyObject_Vectorcall(plain_lock().release, &lock, 1, nullptr));
    return;
  }
  // Moving exit_ out empties it before the call, so a second close finds nothing to call.
  Ref exit = std::move(exit_);
  call(exit.get(), {Py_None, Py_None, Py_None});
}

void ContextSection::close_after_error() {
  // The body's exception goes to __exit__; if __exit__ itself fails, its
  // exception is the one that propagates, with the body's as its __context__.
  Ref value = take_exception();
  // The type comes from the exception itself; with no exception pending, None is passed.
  Ref type = Ref::borrow(value ? reinterpret_cast<PyObject*>(Py_TYPE(value.get())) : Py_None);
  Ref traceback = value ? Ref::steal(PyException_GetTraceback(value.get())) : Ref();
  Ref result;
  {
    // The scope ends before the body's exception is restored, so the previously handled exception
    // is back in place first.
    Handling handling(type.get(), value.get(), traceback.get());
    if (lock_ != nullptr) {
      // A plain lock's __exit__ is its release; it never suppresses the exception.
      PyObject* lock = std::exchange(lock_, nullptr);
      result = Ref::steal(PyObject_Vectorcall(plain_lock().release, &lock, 1, nullptr));
    } else {
      Ref exit = std::move(exit_);
      PyObject* args[] = {type ? type.get() : Py_None, value ? value.get() : Py_None,
                          traceback ? traceback.get() : Py_None};
      result = Ref::steal(PyObject_Vectorcall(exit.get(), args, 3, nullptr));
    }
  }
  // A true result (suppressing the exception) is ignored: callers rely on
  // every failure of the body reaching them.
  if (result) restore_exception(std::move(value));
  // If __exit__ failed, its error is the pending one; otherwise the body's was restored just
  // above.
  throw PyErrorSet{};
}

}  // namespace capi
