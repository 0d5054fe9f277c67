"""Native functions pickle and copy as the interpreter's own functions do."""

import copy
import pickle
import subprocess
import sys

import pytest

from morvane.memory import brantor, quillet
from morvane.native import sondrel
from morvane.plugins.analyzer import keldmar, tavrin


def native_functions(module):
    # Each extension module has its own function type, of this name.
    return [f for f in vars(module).values() if type(f).__name__ == "native_function"]


MODULE_FUNCTIONS = [f for m in (sondrel, tavrin, keldmar) for f in native_functions(m)]
# Reached through their class: methods, aliases, a static method, a plain class's functions.
CLASS_FUNCTIONS = [
    quillet.AtomicCounter.load,
    quillet.AtomicCounter.py_increment,
    quillet.LockFreeStatistics.record_allocation,
    quillet.AtomicCounterWrapper.fetch_and_add,
    brantor.FastRedBlackTree.remove_ge,
    brantor.FastRedBlackTree._sanitize_size,
]
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def test_every_module_function_is_found():
    assert len(MODULE_FUNCTIONS) == 5 + 9 + 11


@pytest.mark.parametrize("function", MODULE_FUNCTIONS + CLASS_FUNCTIONS, ids=repr)
def test_pickles_by_reference_and_copies_as_itself(function):
    for protocol in PROTOCOLS:
        assert pickle.loads(pickle.dumps(function, protocol)) is function
    assert copy.copy(function) is function
    assert copy.deepcopy(function) is function
    assert copy.deepcopy([function])[0] is function


def test_unpickled_in_a_fresh_interpreter_by_import():
    # What a process pool does: the receiving interpreter has not imported the modules yet.
    payload = pickle.dumps(
        [tavrin.quick_framework_score, keldmar.detect_memory_pressure, sondrel.detect_numa_nodes]
    )
    code = (
        "import pickle, sys\n"
        "score, pressure, numa = pickle.loads(sys.stdin.buffer.read())\n"
        "print(score('np.array(x)', 'numpy'), numa() >= 1)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], input=payload, capture_output=True, timeout=60, check=True
    )
    assert result.stdout.split() == [b"0.2", b"True"]


@pytest.mark.parametrize(
    "instance, name",
    [
        (quillet.AtomicCounter(3), "load"),
        (quillet.AtomicCounterWrapper(3), "load"),
        (brantor.FastRedBlackTree(), "find_best_fit"),
    ],
    ids=lambda value: value if isinstance(value, str) else type(value).__name__,
)
def test_bound_method_reduces_to_getattr_on_its_instance(instance, name):
    method = getattr(instance, name)
    assert method.__reduce__() == (getattr, (instance, name))
    assert copy.copy(method) == method
    # The instance refuses pickling, so the method does too, like a built-in method.
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        pickle.dumps(method)
