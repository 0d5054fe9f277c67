"""Calling the modules with drawn arguments and judging what comes back.

A call may raise only the standard exception types with which the modules refuse bad
arguments, the errors the odd objects raise on purpose, and (while warnings are errors)
the standard warning categories. Anything else, a result of the wrong shape, or an
unraisable error of another type is a finding: the harness raises ``Finding``, which
stops the fuzzer and keeps the input that caused it.
"""

from __future__ import annotations

import decimal
import math
import sys
import traceback
import warnings

import reference
from oddities import FuzzBaseError, FuzzError, FuzzStr, safe_repr

STANDARD_ERRORS = (
    TypeError,
    ValueError,
    OverflowError,
    MemoryError,
    AttributeError,
    ImportError,
    RuntimeError,
)
STANDARD_WARNINGS = (DeprecationWarning, RuntimeWarning)


class Finding(AssertionError):
    """A crash-worthy misbehaviour of a module."""


class Session:
    """State of one fuzz input: its warning mode and the unraisable errors seen."""

    def __init__(self, draw):
        self.draw = draw
        self.warnings_are_errors = draw.chance(4)
        self.unraisable = []
        self.state = {}  # objects the operations of one input share, by module
        self.mangled = False
        self._warnings = None
        self._previous_hook = None

    def __enter__(self):
        self._warnings = warnings.catch_warnings()
        self._warnings.__enter__()
        warnings.simplefilter("error" if self.warnings_are_errors else "ignore")
        self._previous_hook = sys.unraisablehook
        sys.unraisablehook = self.unraisable.append
        return self

    def __exit__(self, *exc):
        sys.unraisablehook = self._previous_hook
        self._warnings.__exit__(*exc)
        return False

    # ---- judging --------------------------------------------------------------

    def allowed(self, error: BaseException, extra=()) -> bool:
        kind = type(error)
        # Drawn Decimals raise their own arithmetic errors when a module (or a
        # stand-in) computes with them as Python would.
        if isinstance(error, (FuzzError, FuzzBaseError, decimal.DecimalException)):
            return True
        if kind in STANDARD_ERRORS or kind in extra:
            return True
        return self.warnings_are_errors and kind in STANDARD_WARNINGS

    def check_unraisable(self, label: str) -> None:
        while self.unraisable:
            record = self.unraisable.pop(0)
            if record.exc_value is not None and not self.allowed(record.exc_value):
                raise Finding(
                    f"{label}: unraisable {type(record.exc_value).__name__}: "
                    f"{safe_repr(record.exc_value)} ({record.err_msg})"
                )

    # ---- calling ----------------------------------------------------------------

    def shape(self, names, values):
        """Positional and keyword arguments for a call, sometimes malformed on purpose."""
        split = len(values) if not self.draw.chance(3) else self.draw.below(len(values) + 1)
        args = list(values[:split])
        # Fewer values than names leave the trailing parameters to their defaults.
        kwargs = dict(zip(names[split:], values[split:], strict=False))
        # Whether the call departs from the plain one; a model cannot follow it then.
        self.mangled = self.draw.chance(10)
        if self.mangled:
            way = self.draw.below(6)
            if way == 0:
                args.append(self.draw.anything(depth=1))
            elif way == 1 and (args or kwargs):
                if kwargs:
                    kwargs.pop(next(iter(kwargs)))
                else:
                    args.pop()
            elif way == 2:
                kwargs[self.draw.pick(("bogus", "Size", "self", "", "\ud800"))] = 1
            elif way == 3 and args and names:
                kwargs[names[0]] = args[0]
            elif way == 4 and kwargs:
                # Keyword names of a str subclass must match like plain ones.
                kwargs = {FuzzStr(name): value for name, value in kwargs.items()}
            elif way == 5:
                args = [*args, *kwargs.values()]
                kwargs = {}
        return args, kwargs

    def call(self, label: str, function, names=(), values=(), extra=(), reference=None):
        """Calls ``function`` with ``values`` for the parameters ``names``.

        Returns (True, result) or (False, error) for an allowed error. With a
        ``reference`` (a plain-Python version of the function), the outcome must agree
        with it wherever every value is plain.
        """
        args, kwargs = self.shape(tuple(names), tuple(values))
        # Judged before the call: a call may change what it was given.
        plain = reference is not None and not self.mangled and all(is_plain(v) for v in values)
        expected = expected_outcome(reference, values) if plain else None
        ok, outcome = self.call_exact(label, function, args, kwargs, extra)
        if plain:
            agrees(label, ok, outcome, expected, values)
        return ok, outcome

    def call_exact(self, label: str, function, args=(), kwargs=None, extra=()):
        kwargs = kwargs or {}
        try:
            result = function(*args, **kwargs)
        except KeyboardInterrupt:
            raise
        except Finding:
            raise
        except BaseException as error:  # noqa: BLE001 - judged below
            if not self.allowed(error, extra):
                described = "".join(traceback.format_exception(error))
                raise Finding(
                    f"{label}: {type(error).__name__} from "
                    f"args={[safe_repr(a) for a in args]} kwargs="
                    f"{ {safe_repr(k): safe_repr(v) for k, v in kwargs.items()} }\n{described}"
                ) from error
            self.check_unraisable(label)
            # The traceback holds this frame, which holds the error: a cycle that would
            # keep the arguments alive past the input, their finalisers with them.
            error.__traceback__ = None
            return False, error
        self.check_unraisable(label)
        return True, result


def expect(condition: bool, label: str, what: str) -> None:
    if not condition:
        raise Finding(f"{label}: {what}")


def compared(session, module, name, names, values, result_ok, extra=()):
    """Calls the function ``name`` of ``module`` with ``values`` for ``names``, compared
    with the reference's function of that name; ``result_ok`` judges what it returns.
    Returns (True, result) or (False, error) as ``Session.call`` does."""
    label = f"{module.__name__.rpartition('.')[2]}.{name}"
    ok, result = session.call(
        label, getattr(module, name), names, values, extra, reference=getattr(reference, name)
    )
    if ok:
        expect(result_ok(result), label, f"result {result!r}")
    return ok, result


def optional(draw, values, optional_count):
    """Drops some of the trailing optional values, so that defaults get used."""
    return values[: len(values) - draw.below(optional_count + 1)]


def numeric_operation(module, name, names, result_ok, optional_count=0):
    """An operation that calls the function ``name`` of ``module`` with drawn numbers for
    ``names``, through ``compared``; the last ``optional_count`` of them are sometimes left
    out, so that their defaults get used."""

    def operation(session):
        draw = session.draw
        values = optional(draw, [draw.number() for _ in names], optional_count)
        compared(session, module, name, names, values, result_ok)

    operation.__name__ = name
    return operation


def is_unit(value: float) -> bool:
    """A result in [0.0, 1.0] (NaN allowed: the inputs may have been NaN)."""
    return value != value or 0.0 <= value <= 1.0


def is_bool(value) -> bool:
    return type(value) is bool


def is_unit_float(value) -> bool:
    return type(value) is float and is_unit(value)


# ---- comparing with the plain-Python reference ------------------------------------

PLAIN_LIMIT = 1e6


def is_plain(value, depth: int = 0) -> bool:
    """Whether ``value`` is an argument the reference takes exactly as the modules do."""
    kind = type(value)
    if value is None or kind is bool:
        return True
    if kind is str:
        # A history entry that is text would be unpacked into characters and parsed by the
        # reference's float(), where the modules take numbers only.
        return depth != 1
    if kind is int:
        # Huge but finite as a double would overflow the arithmetic, where NaN and
        # infinity are the modules' own choice; too big for a double is an error in both.
        return abs(value) <= 2**65 or abs(value) >= 2**1024
    if kind is float:
        return math.isfinite(value) and abs(value) <= PLAIN_LIMIT
    if depth == 0 and kind is list:
        return all(is_plain(entry, 1) for entry in value)
    if depth == 1 and kind in (tuple, list):
        return all(type(item) in (bool, int, float) and is_plain(item) for item in value)
    if depth == 1 and kind is dict:
        return all(type(key) is str and is_plain(item, 2) for key, item in value.items())
    return False


def same(a, b) -> bool:
    if type(a) is not type(b):
        return False
    if type(a) is tuple:
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b, strict=True))
    if type(a) is float and math.isnan(a):
        return math.isnan(b)
    return a == b


def expected_outcome(reference, values):
    """(True, result) or (False, error) of the plain-Python reference."""
    try:
        return True, reference(*values)
    except Exception as error:  # noqa: BLE001 - compared with the module's error
        return False, error


def agrees(label, ok, outcome, expected, values) -> None:
    """Both raised an exception of the same type, or both returned equal results."""
    expected_ok, expected_value = expected
    if expected_ok:
        agreed = ok and same(outcome, expected_value)
    else:
        agreed = not ok and type(outcome) is type(expected_value)
    expect(agreed, label, f"{outcome!r}, reference {expected_value!r}, for {values!r}")
