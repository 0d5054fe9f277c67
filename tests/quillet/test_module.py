import copy
import inspect
import logging
import pickle
import subprocess
import sys
import textwrap
import threading
import time
import typing

import pytest

from morvane.memory import quillet

EXTENSION_TYPES = [
    quillet.AtomicCounter,
    quillet.AtomicPointer,
    quillet.LockFreeStack,
    quillet.LockFreeStatistics,
    quillet.PerformanceTimer,
]


def run_python(script):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=120,
        cwd="/",
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_module_names_in_order_of_creation():
    names = [name for name in vars(quillet) if not name.startswith("__")]
    assert names == [
        "AtomicCounter",
        "AtomicPointer",
        "LockFreeStack",
        "LockFreeStatistics",
        "PerformanceTimer",
        "threading",
        "time",
        "Optional",
        "TypeVar",
        "Generic",
        "AtomicCounterWrapper",
        "logging",
        "logger",
        "CYTHON_ATOMICS_AVAILABLE",
    ]
    assert list(vars(quillet))[-1] == "__build_token__"


def test_module_values():
    assert quillet.threading is threading
    assert quillet.time is time
    assert quillet.logging is logging
    assert (quillet.Optional, quillet.TypeVar, quillet.Generic) == (
        typing.Optional,
        typing.TypeVar,
        typing.Generic,
    )
    assert quillet.logger is logging.getLogger("morvane.memory.quillet")
    assert quillet.CYTHON_ATOMICS_AVAILABLE is True
    assert quillet.__build_token__ == "m5-slab-header-stats-2026-06-09"
    assert quillet.__doc__.startswith("Morvane Memory Foundation - Quillet (Mixed Synchronization)")


def test_import_logs_one_info_message_and_nothing_after():
    output = run_python(
        """
        import logging

        records = []

        class Keep(logging.Handler):
            def emit(self, record):
                records.append(record)

        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        from morvane.memory import quillet

        at_import = len(records)
        # Exercise every class: none of them logs.
        counter = quillet.AtomicCounter()
        counter.increment()
        counter.compare_and_swap(1, 2)
        pointer = quillet.AtomicPointer(1)
        pointer.store(2)
        stack = quillet.LockFreeStack()
        stack.push(1)
        stack.pop()
        stats = quillet.LockFreeStatistics()
        stats.record_allocation(10)
        stats.record_deallocation(10)
        stats.get_snapshot()
        stats.reset()
        timer = quillet.PerformanceTimer()
        timer.start()
        timer.elapsed_ms()
        quillet.AtomicCounterWrapper(3).increment()
        for record in records:
            print(record.name, record.levelname, record.getMessage(), sep="|")
        print(at_import, len(records))
        """
    )
    *lines, counts = output.splitlines()
    assert counts == "1 1"
    [line] = lines
    name, level, message = line.split("|")
    assert (name, level) == ("morvane.memory.quillet", "INFO")
    assert "\u00d7" in message and "10" in message and "20" in message


def test_second_import_is_the_same_module_and_logs_nothing():
    output = run_python(
        """
        import importlib, logging, sys

        records = []

        class Keep(logging.Handler):
            def emit(self, record):
                records.append(record)

        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.INFO)
        first = importlib.import_module("morvane.memory.quillet")
        del sys.modules["morvane.memory.quillet"]
        second = importlib.import_module("morvane.memory.quillet")
        print(first is second, len(records), second.AtomicCounter(4).load())
        """
    )
    assert output.split() == ["True", "1", "4"]


def test_loading_into_a_second_interpreter_is_refused():
    output = run_python(
        """
        import os, sys, tempfile
        import _testcapi
        from morvane.memory import quillet

        fd, path = tempfile.mkstemp()
        os.close(fd)
        code = (
            "try:\\n"
            "    import morvane.memory.quillet\\n"
            "    outcome = 'imported'\\n"
            "except ImportError as error:\\n"
            "    outcome = 'ImportError: ' + str(error)\\n"
            f"open({path!r}, 'w').write(outcome)\\n"
        )
        _testcapi.run_in_subinterp(code)
        print(open(path).read())
        os.unlink(path)
        print(quillet.AtomicCounter(3).increment())
        """
    )
    assert output.splitlines() == [
        "ImportError: Interpreter change detected - this module can only be loaded into "
        "one interpreter per process.",
        "4",
    ]


@pytest.mark.parametrize("cls", EXTENSION_TYPES, ids=lambda cls: cls.__name__)
def test_extension_type_frame(cls):
    assert cls.__module__ == "morvane.memory.quillet"
    assert cls.__qualname__ == cls.__name__
    assert repr(cls) == f"<class 'morvane.memory.quillet.{cls.__name__}'>"
    instance = cls()
    assert not hasattr(instance, "__dict__")
    with pytest.raises(AttributeError):
        instance.anything = 1
    with pytest.raises(TypeError):
        cls.load = None
    with pytest.raises(TypeError):
        del cls.__reduce__
    with pytest.raises(TypeError):
        cls.extra = 1
    assert not hasattr(cls, "extra")


@pytest.mark.parametrize("cls", EXTENSION_TYPES, ids=lambda cls: cls.__name__)
@pytest.mark.parametrize(
    "refuse",
    [
        pytest.param(lambda obj: pickle.dumps(obj, 0), id="pickle-0"),
        pytest.param(lambda obj: pickle.dumps(obj, 2), id="pickle-2"),
        pytest.param(lambda obj: pickle.dumps(obj, pickle.HIGHEST_PROTOCOL), id="pickle-top"),
        pytest.param(copy.copy, id="copy"),
        pytest.param(copy.deepcopy, id="deepcopy"),
    ],
)
def test_pickling_is_refused(cls, refuse):
    with pytest.raises(TypeError) as raised:
        refuse(cls())
    assert str(raised.value) == "no default __reduce__ due to non-trivial __cinit__"


@pytest.mark.parametrize("cls", EXTENSION_TYPES, ids=lambda cls: cls.__name__)
def test_subclasses_work_and_carry_a_dict(cls):
    class Sub(cls):
        def tag(self):
            return "sub"

    instance = Sub()
    instance.note = instance  # a cycle through the subclass's __dict__
    assert isinstance(instance, cls)
    assert instance.tag() == "sub"
    assert type(instance).__mro__[1] is cls
    del instance
    import gc

    gc.collect()


def test_wrapper_is_a_plain_class():
    cls = quillet.AtomicCounterWrapper
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "morvane.memory.quillet"
    assert cls.__qualname__ == "AtomicCounterWrapper"
    assert cls.__doc__ == "Python wrapper for Cython AtomicCounter (backward compatibility)."
    wrapper = cls(3)
    assert list(vars(wrapper)) == ["_counter"]
    assert type(wrapper._counter) is quillet.AtomicCounter
    assert [name for name in vars(cls) if not name.startswith("__")] == [
        "load",
        "store",
        "increment",
        "decrement",
        "compare_and_swap",
        "fetch_and_add",
    ]


@pytest.mark.parametrize(
    "cls, first_line",
    [
        (quillet.AtomicPointer, "Thread-safe atomic pointer with version tracking."),
        (quillet.LockFreeStack, "Lock-based stack with lock-free size counter."),
        (quillet.LockFreeStatistics, "Lock-free statistics collection using atomic counters."),
        (quillet.PerformanceTimer, "High-resolution timer for performance measurement."),
    ],
)
def test_class_docstrings(cls, first_line):
    assert cls.__doc__.splitlines()[0] == first_line


C, P, S, T, W = (
    quillet.AtomicCounter,
    quillet.AtomicPointer,
    quillet.LockFreeStack,
    quillet.LockFreeStatistics,
    quillet.PerformanceTimer,
)
WRAPPER = quillet.AtomicCounterWrapper

# (class, method, signature, __defaults__, __annotations__, docstring or its first line)
METHODS = [
    (C, "load", "(self) -> 'int'", None, {"return": "int"}, "Atomically load value."),
    (C, "store", "(self, value)", None, {}, "Atomically store value."),
    (
        C,
        "increment",
        "(self, delta=1) -> 'int'",
        (1,),
        {"return": "int"},
        "Atomically increment and return new value.",
    ),
    (
        C,
        "decrement",
        "(self, delta=1) -> 'int'",
        (1,),
        {"return": "int"},
        "Atomically decrement and return new value.",
    ),
    (
        C,
        "compare_and_swap",
        "(self, expected, new_value) -> 'bool'",
        None,
        {"return": "bool"},
        "Atomically compare and swap.",
    ),
    (
        C,
        "fetch_and_add",
        "(self, delta) -> 'int'",
        None,
        {"return": "int"},
        "Atomically fetch and add.",
    ),
    (
        P,
        "load",
        "(self) -> 'Optional[object]'",
        None,
        {"return": "Optional[object]"},
        "Atomically load pointer value.",
    ),
    (P, "store", "(self, value)", None, {}, "Atomically store new pointer value."),
    (
        P,
        "compare_and_swap",
        "(self, expected, new_value) -> 'bool'",
        None,
        {"return": "bool"},
        "Atomically compare and swap pointer.",
    ),
    (
        P,
        "get_version",
        "(self) -> 'int'",
        None,
        {"return": "int"},
        "Get current version for ABA detection.",
    ),
    (S, "push", "(self, item)", None, {}, "Push item onto stack."),
    (
        S,
        "pop",
        "(self) -> 'Optional[object]'",
        None,
        {"return": "Optional[object]"},
        "Pop item from stack.",
    ),
    (S, "is_empty", "(self) -> 'bool'", None, {"return": "bool"}, "Check if stack is empty."),
    (S, "size", "(self) -> 'int'", None, {"return": "int"}, "Get approximate stack size."),
    (
        T,
        "_update_peaks",
        "(self, current_allocs: 'int', current_bytes: 'int') -> 'None'",
        None,
        {"current_allocs": "int", "current_bytes": "int", "return": "None"},
        "Update peak values using compare-and-swap.",
    ),
    (
        T,
        "record_allocation",
        "(self, size: 'int', is_bucketed: 'bool' = True, padding: 'int' = 0, "
        "time_ns: 'int' = 0) -> 'None'",
        (True, 0, 0),
        {
            "size": "int",
            "is_bucketed": "bool",
            "padding": "int",
            "time_ns": "int",
            "return": "None",
        },
        "Record an allocation event.",
    ),
    (
        T,
        "record_deallocation",
        "(self, size: 'int', time_ns: 'int' = 0) -> 'None'",
        (0,),
        {"size": "int", "time_ns": "int", "return": "None"},
        "Record a deallocation event.",
    ),
    (
        T,
        "get_snapshot",
        "(self) -> 'dict'",
        None,
        {"return": "dict"},
        "Get atomic snapshot of statistics.",
    ),
    (T, "reset", "(self)", None, {}, "Reset all statistics to zero."),
    (W, "start", "(self)", None, {}, "Start timing."),
    (
        W,
        "elapsed_ns",
        "(self) -> 'int'",
        None,
        {"return": "int"},
        "Get elapsed time in nanoseconds.",
    ),
    (
        W,
        "elapsed_us",
        "(self) -> 'float'",
        None,
        {"return": "float"},
        "Get elapsed time in microseconds.",
    ),
    (
        W,
        "elapsed_ms",
        "(self) -> 'float'",
        None,
        {"return": "float"},
        "Get elapsed time in milliseconds.",
    ),
    (WRAPPER, "__init__", "(self, initial_value: 'int' = 0)", (0,), {"initial_value": "int"}, None),
    (WRAPPER, "load", "(self) -> 'int'", None, {"return": "int"}, None),
    (WRAPPER, "store", "(self, value: 'int')", None, {"value": "int"}, None),
    (
        WRAPPER,
        "increment",
        "(self, delta: 'int' = 1) -> 'int'",
        (1,),
        {"delta": "int", "return": "int"},
        None,
    ),
    (
        WRAPPER,
        "decrement",
        "(self, delta: 'int' = 1) -> 'int'",
        (1,),
        {"delta": "int", "return": "int"},
        None,
    ),
    (
        WRAPPER,
        "compare_and_swap",
        "(self, expected: 'int', new_value: 'int') -> 'bool'",
        None,
        {"expected": "int", "new_value": "int", "return": "bool"},
        None,
    ),
    (
        WRAPPER,
        "fetch_and_add",
        "(self, delta: 'int') -> 'int'",
        None,
        {"delta": "int", "return": "int"},
        None,
    ),
]


@pytest.mark.parametrize(
    "cls, name, signature, defaults, annotations, doc",
    METHODS,
    ids=[f"{row[0].__name__}.{row[1]}" for row in METHODS],
)
def test_method_metadata(cls, name, signature, defaults, annotations, doc):
    function = vars(cls)[name]
    assert function.__name__ == name
    assert function.__qualname__ == f"{cls.__name__}.{name}"
    assert function.__module__ == "morvane.memory.quillet"
    assert function.__defaults__ == defaults
    assert function.__annotations__ == annotations
    assert str(inspect.signature(function)) == signature
    if doc is None:
        assert function.__doc__ is None
    else:
        assert function.__doc__.splitlines()[0] == doc
    # Looked up on the class it is the function itself; on an instance, bound.
    assert getattr(cls, name) is function


def test_method_tables_in_order():
    def methods(cls):
        return [
            name
            for name, value in vars(cls).items()
            if not name.startswith("__") and callable(value)
        ]

    assert methods(C) == [
        "load",
        "store",
        "increment",
        "decrement",
        "compare_and_swap",
        "fetch_and_add",
        "py_load",
        "py_store",
        "py_increment",
        "py_decrement",
        "py_compare_and_swap",
        "py_fetch_and_add",
    ]
    assert methods(P) == ["load", "store", "compare_and_swap", "get_version"]
    assert methods(S) == ["push", "pop", "is_empty", "size"]
    assert methods(T) == [
        "_update_peaks",
        "record_allocation",
        "record_deallocation",
        "get_snapshot",
        "reset",
        "py_record_allocation",
        "py_record_deallocation",
    ]
    assert methods(W) == ["start", "elapsed_ns", "elapsed_us", "elapsed_ms"]


@pytest.mark.parametrize(
    "cls, alias, original",
    [(C, f"py_{name}", name) for name in ("load", "store", "increment", "decrement")]
    + [(C, "py_compare_and_swap", "compare_and_swap"), (C, "py_fetch_and_add", "fetch_and_add")]
    + [(T, "py_record_allocation", "record_allocation")]
    + [(T, "py_record_deallocation", "record_deallocation")],
)
def test_aliases_are_the_same_function_objects(cls, alias, original):
    assert getattr(cls, alias) is getattr(cls, original)


def test_bound_methods_and_help():
    counter = C(2)
    bound = counter.increment
    assert bound.__self__ is counter
    assert bound(3) == 5
    assert str(inspect.signature(bound)) == "(delta=1) -> 'int'"
    assert C.increment(counter, delta=2) == 7
    assert "Atomically increment and return new value." in pydoc_text(C.increment)


def pydoc_text(obj):
    import pydoc

    return pydoc.render_doc(obj, renderer=pydoc.plaintext)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: C.load(), "descriptor 'load' of 'morvane.memory.quillet.AtomicCounter' object"),
        (
            lambda: C.load(P()),
            "descriptor 'load' for 'morvane.memory.quillet.AtomicCounter' objects doesn't "
            "apply to a 'morvane.memory.quillet.AtomicPointer' object",
        ),
        (
            lambda: S.push(C(), 1),
            "descriptor 'push' for 'morvane.memory.quillet.LockFreeStack' objects doesn't "
            "apply to a 'morvane.memory.quillet.AtomicCounter' object",
        ),
    ],
)
def test_method_called_on_the_wrong_receiver(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_native_method_table_is_published():
    import ctypes

    capsule = vars(C)["__native_api__"]
    name = b"morvane.memory.quillet.AtomicCounter.__native_api__"
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = ctypes.cast(get_pointer(capsule, name), ctypes.POINTER(ctypes.c_void_p * 6)).contents
    i64, obj = ctypes.c_int64, ctypes.py_object
    # CFUNCTYPE calls release the interpreter lock: the table works without it.
    c_load = ctypes.CFUNCTYPE(i64, obj)(table[0])
    c_store = ctypes.CFUNCTYPE(None, obj, i64)(table[1])
    c_increment = ctypes.CFUNCTYPE(i64, obj, i64)(table[2])
    c_decrement = ctypes.CFUNCTYPE(i64, obj, i64)(table[3])
    c_compare_and_swap = ctypes.CFUNCTYPE(ctypes.c_bool, obj, i64, i64)(table[4])
    c_fetch_and_add = ctypes.CFUNCTYPE(i64, obj, i64)(table[5])

    counter = C(10)
    assert c_load(counter) == 10
    c_store(counter, 2**63 - 1)
    assert c_increment(counter, 1) == -(2**63)
    assert c_decrement(counter, 1) == 2**63 - 1
    assert c_compare_and_swap(counter, 2**63 - 1, 5) is True
    assert c_compare_and_swap(counter, 4, 6) is False
    assert c_fetch_and_add(counter, 3) == 5
    assert counter.load() == 8
