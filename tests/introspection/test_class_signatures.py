"""Every class of the native modules shows its constructor's signature."""

import inspect
import os
import pydoc
import re
import subprocess
import sys

import pytest

from morvane.memory import brantor, quillet

SIGNATURES = [
    (quillet.AtomicCounter, "(initial_value=0)", "Lock-free signed 64-bit atomic counter."),
    (quillet.AtomicPointer, "(initial_value=None)", "Thread-safe atomic pointer with version"),
    (quillet.LockFreeStack, "(*args, **kwargs)", "Lock-based stack with lock-free size counter."),
    (quillet.LockFreeStatistics, "(*args, **kwargs)", "Lock-free statistics collection"),
    (quillet.PerformanceTimer, "(*args, **kwargs)", "High-resolution timer for performance"),
    (
        quillet.AtomicCounterWrapper,
        "(initial_value: 'int' = 0)",
        "Python wrapper for Cython AtomicCounter (backward compatibility).",
    ),
    (brantor.FastRedBlackTree, "(sample_rate=100)", "Native intrusive Red-Black tree"),
]
IDS = [cls.__name__ for cls, _, _ in SIGNATURES]


def as_help_shows(signature):
    """The signature as help() writes it: from 3.14 on, string annotations lose their quotes
    there (shown as the names they stand for), while str(signature) keeps them."""
    if sys.version_info < (3, 14):
        return signature
    return re.sub(r": '([^']*)'", r": \1", signature)


@pytest.mark.parametrize("cls, signature, doc_start", SIGNATURES, ids=IDS)
def test_signature_help_and_unchanged_doc(cls, signature, doc_start):
    assert str(inspect.signature(cls)) == signature
    shown = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert f"{cls.__name__}{as_help_shows(signature)}" in shown
    assert cls.__doc__.startswith(doc_start)
    assert "\n--\n" not in cls.__doc__


@pytest.mark.parametrize("cls, signature, _", SIGNATURES, ids=IDS)
def test_signature_binds_what_the_constructor_takes(cls, signature, _):
    # Every parameter with its default, by keyword, is a call the constructor accepts.
    defaults = {
        name: parameter.default
        for name, parameter in inspect.signature(cls).parameters.items()
        if parameter.default is not inspect.Parameter.empty
    }
    assert isinstance(cls(**defaults), cls)


def test_subclass_shows_the_inherited_signature():
    class Counter(quillet.AtomicCounter):
        """A counter of widgets."""

    assert str(inspect.signature(Counter)) == "(initial_value=0)"
    assert Counter.__doc__ == "A counter of widgets."


def test_types_are_created_and_freed_under_the_debug_allocator():
    # The debug allocator checks that each block is freed by the allocator family that made
    # it, the classes' docs included, from creation to the end of the interpreter.
    script = "from morvane.memory import brantor, quillet"
    result = subprocess.run(
        [sys.executable, "-X", "dev", "-c", script],
        capture_output=True,
        text=True,
        timeout=60,
        cwd="/",
        env={**os.environ, "PYTHONMALLOC": "debug"},
    )
    assert result.returncode == 0, result.stderr
