"""Steady-state checks: an operation repeated many times must leave the
interpreter's allocated blocks, the reference counts of the objects it was
given and (on a debug interpreter) the total reference count where they were.

Each operation is warmed up first, so caches the interpreter fills once
(method caches, interned names, free lists, lazily imported modules) are
full before anything is measured. A leak of one block or one reference per
call shows up as a growth of the loop count; a few blocks of noise do not.
"""

import gc
import sys
from types import SimpleNamespace

import pytest

WARMUP = 30
LOOPS = 300
# A leak grows by at least LOOPS; interpreter noise stays far below this.
BLOCK_SLACK = LOOPS // 10
ATTEMPTS = 3

_total_refcount = getattr(sys, "gettotalrefcount", None)


class Leak(AssertionError):
    pass


def _measure(operation, watched):
    for _ in range(WARMUP):
        operation()
    gc.collect()
    refs = [0] * len(watched)
    for index, obj in enumerate(watched):
        refs[index] = sys.getrefcount(obj)
    total = _total_refcount() if _total_refcount else 0
    blocks = sys.getallocatedblocks()
    for _ in range(LOOPS):
        operation()
    gc.collect()
    blocks = sys.getallocatedblocks() - blocks
    total = (_total_refcount() if _total_refcount else 0) - total
    grown = [0] * len(watched)
    for index, obj in enumerate(watched):
        grown[index] = sys.getrefcount(obj) - refs[index]
    return blocks, total, grown


def check_steady(operation, watched=()):
    """Runs `operation` (no arguments) in a loop and fails on any growth.

    `watched` are the objects handed to the operation; their reference counts
    must come back exactly. A noisy measurement is retried a few times: a
    real leak grows in every attempt.
    """
    watched = tuple(watched)
    for _ in range(ATTEMPTS):
        blocks, total, grown = _measure(operation, watched)
        if blocks <= BLOCK_SLACK and total <= BLOCK_SLACK and not any(grown):
            return
    raise Leak(
        f"after {LOOPS} calls: {blocks} more allocated blocks, total refcount +{total}, "
        f"watched objects' reference counts changed by {grown}"
    )


def check_all(cases):
    """Checks each named (operation, watched) case; reports every one that leaks."""
    leaks = []
    for name, (operation, watched) in cases.items():
        try:
            check_steady(operation, watched)
        except Leak as leak:
            leaks.append(f"{name}: {leak}")
    assert not leaks, "\n".join(leaks)


def raises(error, call, *args, **kwargs):
    """An operation that must raise `error` on every run."""

    def operation():
        try:
            call(*args, **kwargs)
        except error:
            return
        raise AssertionError(f"{call!r} did not raise {error.__name__}")

    return operation


class Token:
    """A fresh object whose reference count nothing else touches."""

    def __init__(self, tag=0):
        self.tag = tag


class Failing:
    """Every conversion hook raises, to drive the error paths."""

    def __int__(self):
        raise ArithmeticError("int")

    def __index__(self):
        raise ArithmeticError("index")

    def __float__(self):
        raise ArithmeticError("float")

    def __bool__(self):
        raise ArithmeticError("bool")

    def __eq__(self, other):
        raise ArithmeticError("eq")

    def __len__(self):
        raise ArithmeticError("len")

    def __iter__(self):
        raise ArithmeticError("iter")

    __hash__ = object.__hash__


class WrongTypes:
    """Every conversion hook returns an object of the wrong type."""

    def __int__(self):
        return "int"

    def __index__(self):
        return 1.5

    def __float__(self):
        return "float"

    def __bool__(self):
        return 2

    def __len__(self):
        return "len"


@pytest.fixture
def kit():
    """The checker and the argument kinds the case tables build from."""
    return SimpleNamespace(
        check_steady=check_steady,
        check_all=check_all,
        raises=raises,
        Token=Token,
        Failing=Failing,
        WrongTypes=WrongTypes,
    )
