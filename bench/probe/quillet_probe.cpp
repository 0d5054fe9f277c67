// The floor for the quillet benchmark: the same atomic steps as
// morvane.memory.quillet, with the same positional argument shapes, called
// through the plainest METH_FASTCALL methods the C API offers. No argument
// names, no keywords, no error wording, no locks: what is left is the cost of
// a method call, the conversions and the step itself. The *_nogil variants
// release the interpreter lock around the step, as quillet's counter does.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

// A cell of the unlocked stack. item owns one reference, and next points to the cell pushed before
// it. Cells come from PyMem_Malloc and are freed by pop or by dealloc.
struct Node {
  PyObject* item;
  Node* next;
};

// tp_alloc zero-fills the instance, so the counter, slot, stack, size and all twelve stats start
// at zero or null. A null slot stands for None.
struct Probe {
  PyObject_HEAD std::atomic<std::int64_t> value;
  PyObject* slot;  // owned or null
  std::uint64_t version;
  Node* head;
  std::atomic<std::int64_t> size;
  // record_allocation adds to indices 0, 2, 3 and 7 to 10, and raises the peaks held in 5 and 6.
  // get_snapshot reads all twelve.
  std::atomic<std::int64_t> stats[12];
};

// The cast is valid because PyObject_HEAD is the first member of Probe.
Probe* probe(PyObject* self) {
  return reinterpret_cast<Probe*>(self);
}

// -1 is a legal result, so only a pending exception marks a failed conversion. On failure the
// error stays set for the caller to return.
bool int64_arg(PyObject* obj, std::int64_t& out) {
  long long value = PyLong_AsLongLong(obj);
  if (value == -1 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

// Any count outside [low, high] sets TypeError, and the caller returns null.
bool arity(Py_ssize_t nargs, Py_ssize_t low, Py_ssize_t high) {
  if (nargs >= low && nargs <= high) return true;
  PyErr_SetString(PyExc_TypeError, "wrong number of arguments");
  return false;
}

// The sum is done in unsigned arithmetic so that it wraps instead of overflowing: INT64_MAX + 1
// gives INT64_MIN.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// ---- counter: the step with the interpreter lock held, and without it ------

template <bool ReleaseGil, class Step>
auto run(Step step) {
  // Without the lock, step must not touch Python objects. Every conversion therefore happens
  // before or after run, and only the atomic step runs inside it.
  if constexpr (ReleaseGil) {
    PyThreadState* state = PyEval_SaveThread();
    auto result = step();
    PyEval_RestoreThread(state);
    return result;
  } else {
    return step();
  }
}

template <bool G>
PyObject* load(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!arity(nargs, 0, 0)) return nullptr;
  Probe* p = probe(self);
  return PyLong_FromLongLong(run<G>([&] { return p->value.load(); }));
}

template <bool G>
PyObject* store(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::int64_t value;
  if (!arity(nargs, 1, 1) || !int64_arg(args[0], value)) return nullptr;
  Probe* p = probe(self);
  run<G>([&] {
    p->value.store(value);
    return 0;
  });
  Py_RETURN_NONE;
}

template <bool G>
PyObject* increment(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::int64_t delta = 1;
  if (!arity(nargs, 0, 1) || (nargs == 1 && !int64_arg(args[0], delta))) return nullptr;
  Probe* p = probe(self);
  // fetch_add returns the old value, so delta is added again to get the new one: with value 5 and
  // delta 3, the result is 5 + 3 = 8.
  return PyLong_FromLongLong(run<G>([&] { return wrap_add(p->value.fetch_add(delta), delta); }));
}

template <bool G>
PyObject* decrement(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::int64_t delta = 1;
  if (!arity(nargs, 0, 1) || (nargs == 1 && !int64_arg(args[0], delta))) return nullptr;
  Probe* p = probe(self);
  // fetch_sub returns the old value, so the result adds -delta to it: with value 5 and delta 2,
  // the result is 3.
  return PyLong_FromLongLong(run<G>([&] { return wrap_add(p->value.fetch_sub(delta), -delta); }));
}

template <bool G>
PyObject* fetch_and_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::int64_t delta;
  if (!arity(nargs, 1, 1) || !int64_arg(args[0], delta)) return nullptr;
  Probe* p = probe(self);
  // This variant returns the value from before the addition.
  return PyLong_FromLongLong(run<G>([&] { return p->value.fetch_add(delta); }));
}

template <bool G>
PyObject* compare_and_swap(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::int64_t expected, new_value;
  if (!arity(nargs, 2, 2) || !int64_arg(args[0], expected) || !int64_arg(args[1], new_value)) {
    return nullptr;
  }
  Probe* p = probe(self);
  // On failure, compare_exchange_strong writes the current value into expected, but only the bool
  // is returned.
  return PyBool_FromLong(
      run<G>([&] { return p->value.compare_exchange_strong(expected, new_value); }));
}

// ---- object slot and stack, without any lock ------------------------------

PyObject* slot_load(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!arity(nargs, 0, 0)) return nullptr;
  // Returns a new reference, so None is increfed like any other object.
  PyObject* value = probe(self)->slot ? probe(self)->slot : Py_None;
  Py_INCREF(value);
  return value;
}

PyObject* slot_store(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!arity(nargs, 1, 1)) return nullptr;
  Probe* p = probe(self);
  // Storing None clears the slot to null. The new reference is taken before the old one is
  // dropped, so storing the same object again cannot free it. The old object is released last,
  // after the slot already holds the new value.
  PyObject* incoming = args[0] == Py_None ? nullptr : args[0];
  Py_XINCREF(incoming);
  PyObject* old = p->slot;
  p->slot = incoming;
  ++p->version;
  Py_XDECREF(old);
  Py_RETURN_NONE;
}

PyObject* slot_compare_and_swap(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!arity(nargs, 2, 2)) return nullptr;
  Probe* p = probe(self);
  PyObject* expected = args[0] == Py_None ? nullptr : args[0];
  // The comparison is by identity (pointer), not by equality.
  if (p->slot != expected) Py_RETURN_FALSE;
  PyObject* incoming = args[1] == Py_None ? nullptr : args[1];
  Py_XINCREF(incoming);
  PyObject* old = p->slot;
  p->slot = incoming;
  ++p->version;
  Py_XDECREF(old);
  Py_RETURN_TRUE;
}

PyObject* push(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!arity(nargs, 1, 1)) return nullptr;
  // The cell is allocated before any reference is taken, so a failed allocation leaves nothing to
  // undo.
  Node* node = static_cast<Node*>(PyMem_Malloc(sizeof(Node)));
  if (node == nullptr) return PyErr_NoMemory();
  Probe* p = probe(self);
  Py_INCREF(args[0]);
  node->item = args[0];
  node->next = p->head;
  // Inserting at the head makes the stack last-in, first-out.
  p->head = node;
  p->size.fetch_add(1);
  Py_RETURN_NONE;
}

PyObject* pop(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!arity(nargs, 0, 0)) return nullptr;
  Probe* p = probe(self);
  Node* node = p->head;
  // An empty stack returns None, which looks the same as popping a stored None.
  if (node == nullptr) Py_RETURN_NONE;
  p->head = node->next;
  p->size.fetch_sub(1);
  PyObject* item = node->item;
  PyMem_Free(node);
  // The cell's reference passes to the caller, so no incref is needed.
  return item;
}

PyObject* size(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!arity(nargs, 0, 0)) return nullptr;
  return PyLong_FromLongLong(probe(self)->size.load());
}

// ---- statistics: twelve native atomics, the same steps -------------------

PyObject* record_allocation(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  // The arguments are size, then bucketed (truth value, true by default), then padding and
  // time_ns. Each extra argument is only read when it is present.
  std::int64_t size = 0, padding = 0, time_ns = 0;
  int bucketed = 1;
  if (!arity(nargs, 1, 4) || !int64_arg(args[0], size)) return nullptr;
  if (nargs > 1 && (bucketed = PyObject_IsTrue(args[1])) < 0) return nullptr;
  if (nargs > 2 && !int64_arg(args[2], padding)) return nullptr;
  if (nargs > 3 && !int64_arg(args[3], time_ns)) return nullptr;
  auto* s = probe(self)->stats;
  s[0].fetch_add(1);
  s[2].fetch_add(1);
  s[3].fetch_add(size);
  s[bucketed ? 7 : 8].fetch_add(1);
  if (padding > 0) s[9].fetch_add(padding);
  if (time_ns > 0) s[10].fetch_add(time_ns);
  // Raises each peak to the current value with a compare-and-swap loop. A failed swap reloads old,
  // and the loop stops once the peak is at least the current value: peak 4 and current 6 store 6,
  // while peak 7 and current 6 change nothing.
  for (auto [peak, current] : {std::pair{5, s[2].load()}, std::pair{6, s[3].load()}}) {
    std::int64_t old = s[peak].load();
    while (current > old && !s[peak].compare_exchange_strong(old, current)) {
    }
  }
  Py_RETURN_NONE;
}

// Interned keys are made on first use for indices 0 to 13, cached, and kept for the life of the
// process.
PyObject* interned_key(int index) {
  static const char* names[14] = {
      "total_allocations",
      "total_deallocations",
      "current_allocations",
      "bytes_allocated",
      "bytes_reserved",
      "peak_allocations",
      "peak_bytes_allocated",
      "bucketed_allocations",
      "fallback_allocations",
      "bucketed_allocation_ratio",
      "alignment_padding_bytes",
      "average_allocation_time_ns",
      "average_deallocation_time_ns",
      "allocation_mode",
  };
  static PyObject* keys[14];
  if (keys[index] == nullptr) keys[index] = PyUnicode_InternFromString(names[index]);
  return keys[index];
}

// The fastest plain way to a fresh 14-key dict: copy a dict of the same keys
// (one clone of its key table), then replace the values.
PyObject* snapshot_shape() {
  // The shape is built once with all 14 keys in snapshot order. allocation_mode gets its fixed
  // value here, so copies never need to set it.
  static PyObject* shape = nullptr;
  if (shape == nullptr) {
    shape = PyDict_New();
    for (int i = 0; i < 14; ++i) PyDict_SetItem(shape, interned_key(i), Py_None);
    PyObject* mode = PyUnicode_FromString("lock-free C11 atomics");
    PyDict_SetItem(shape, interned_key(13), mode);
    Py_DECREF(mode);
  }
  return shape;
}

PyObject* percent_text(double ratio) {
  // Formats with one decimal and appends a percent sign: 66.666… becomes "66.7%". A maximum
  // character of 127 makes a one-byte ASCII string, so the digits are copied in directly.
  char* digits = PyOS_double_to_string(ratio, 'f', 1, 0, nullptr);
  if (digits == nullptr) return nullptr;
  const std::size_t length = std::strlen(digits);
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length) + 1, 127);
  if (text != nullptr) {
    Py_UCS1* data = PyUnicode_1BYTE_DATA(text);
    std::memcpy(data, digits, length);
    data[length] = '%';
  }
  PyMem_Free(digits);
  return text;
}

PyObject* get_snapshot(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!arity(nargs, 0, 0)) return nullptr;
  auto* s = probe(self)->stats;
  std::int64_t v[12];
  for (int i = 0; i < 12; ++i) v[i] = s[i].load();
  PyObject* dict = PyDict_Copy(snapshot_shape());
  if (dict == nullptr) return nullptr;
  // put owns value: SetItem takes its own reference, so value is dropped either way. A null value,
  // from a failed creation, yields false.
  auto put = [&](int key, PyObject* value) {
    if (value == nullptr) return false;
    const int status = PyDict_SetItem(dict, interned_key(key), value);
    Py_DECREF(value);
    return status == 0;
  };
  bool ok = true;
  for (int i = 0; i < 9 && ok; ++i) ok = put(i, PyLong_FromLongLong(v[i]));
  // The ratio is bucketed over total, in percent: 2 of 3 gives 66.7. With no allocations the ratio
  // is 0, and the averages below use the same zero guard.
  const double ratio = v[0] > 0 ? static_cast<double>(v[7]) / static_cast<double>(v[0]) * 100.0 : 0;
  ok = ok && put(9, percent_text(ratio));
  ok = ok && put(10, PyLong_FromLongLong(v[9]));
  ok = ok && put(11, PyFloat_FromDouble(v[0] > 0 ? static_cast<double>(v[10]) / v[0] : 0.0));
  ok = ok && put(12, PyFloat_FromDouble(v[1] > 0 ? static_cast<double>(v[11]) / v[1] : 0.0));
  // The call that failed has already set the exception, so only the partial dict needs releasing.
  if (!ok) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

// The cast goes through void(*)() so the three-argument fastcall signature can be stored in the
// PyCFunction field.
#define FAST(name, fn) \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL, nullptr}

PyMethodDef probe_methods[] = {
    FAST("load", load<false>),
    FAST("load_nogil", load<true>),
    FAST("store", store<false>),
    FAST("store_nogil", store<true>),
    FAST("increment", increment<false>),
    FAST("increment_nogil", increment<true>),
    FAST("decrement", decrement<false>),
    FAST("decrement_nogil", decrement<true>),
    FAST("fetch_and_add", fetch_and_add<false>),
    FAST("fetch_and_add_nogil", fetch_and_add<true>),
    FAST("compare_and_swap", compare_and_swap<false>),
    FAST("compare_and_swap_nogil", compare_and_swap<true>),
    FAST("slot_load", slot_load),
    FAST("slot_store", slot_store),
    FAST("slot_compare_and_swap", slot_compare_and_swap),
    FAST("push", push),
    FAST("pop", pop),
    FAST("size", size),
    FAST("record_allocation", record_allocation),
    FAST("get_snapshot", get_snapshot),
    {nullptr, nullptr, 0, nullptr},
};

// Constructor arguments are ignored, and every field keeps its zeroed start.
PyObject* probe_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);  // zero-filled: every field starts empty
  return self;
}

// Releases the slot and each remaining stack cell with its item. The type is decrefed last because
// instances of a heap type made by PyType_FromSpec hold a reference to it.
void probe_dealloc(PyObject* self) {
  Probe* p = probe(self);
  Py_XDECREF(p->slot);
  while (p->head != nullptr) {
    Node* node = p->head;
    p->head = node->next;
    Py_DECREF(node->item);
    PyMem_Free(node);
  }
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot probe_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(probe_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(probe_dealloc)},
    {Py_tp_methods, probe_methods},
    {0, nullptr},
};

// The basic size is sizeof(Probe). Without Py_TPFLAGS_BASETYPE, the type cannot be subclassed.
PyType_Spec probe_spec = {"quillet_probe.Probe", sizeof(Probe), 0, Py_TPFLAGS_DEFAULT, probe_slots};

int probe_exec(PyObject* module) {
  PyObject* type = PyType_FromSpec(&probe_spec);
  if (type == nullptr) return -1;
  // PyModule_AddObject steals the reference only on success, so the reference is dropped here on
  // failure.
  const int status = PyModule_AddObject(module, "Probe", type);
  if (status < 0) Py_DECREF(type);
  return status;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(probe_exec)},
    {0, nullptr},
};

// Multi-phase initialisation with m_size 0: the module keeps no per-module state, and probe_exec
// runs once the module object exists.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quillet_probe", nullptr, 0,       nullptr,
    module_slots,          nullptr,         nullptr, nullptr,
};

}  // namespace

// Returns the definition only; the Probe type is created later by the exec slot.
PyMODINIT_FUNC PyInit_quillet_probe() {
  return PyModuleDef_Init(&module_def);
}
