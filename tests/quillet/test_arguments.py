"""Argument matching and conversion, in the interpreter's own wording."""

import decimal
import warnings

import pytest

from morvane.memory import quillet

C = quillet.AtomicCounter


def counter():
    return C(7)


def pointer():
    return quillet.AtomicPointer()


def stack():
    return quillet.LockFreeStack()


def stats():
    return quillet.LockFreeStatistics()


def timer():
    return quillet.PerformanceTimer()


def wrapper():
    return quillet.AtomicCounterWrapper(7)


# (make receiver, call, exact message)
ARGUMENT_ERRORS = [
    (None, lambda _: C(1, 2), "__cinit__() takes at most 1 positional argument (2 given)"),
    (None, lambda _: C(value=1), "__cinit__() got an unexpected keyword argument 'value'"),
    (
        None,
        lambda _: C(1, initial_value=2),
        "__cinit__() got multiple values for keyword argument 'initial_value'",
    ),
    (
        None,
        lambda _: quillet.AtomicPointer(1, 2),
        "__cinit__() takes at most 1 positional argument (2 given)",
    ),
    (
        None,
        lambda _: quillet.AtomicPointer(initial=1),
        "__cinit__() got an unexpected keyword argument 'initial'",
    ),
    (counter, lambda c: c.load(1), "load() takes exactly 0 positional arguments (1 given)"),
    (counter, lambda c: c.load(x=1), "load() got an unexpected keyword argument 'x'"),
    (counter, lambda c: c.store(), "store() takes exactly 1 positional argument (0 given)"),
    (counter, lambda c: c.store(1, 2), "store() takes exactly 1 positional argument (2 given)"),
    (counter, lambda c: c.store(val=1), "store() takes exactly 1 positional argument (0 given)"),
    (
        counter,
        lambda c: c.store(1, value=1),
        "store() got multiple values for keyword argument 'value'",
    ),
    (
        counter,
        lambda c: c.increment(1, 2),
        "increment() takes at most 1 positional argument (2 given)",
    ),
    (
        counter,
        lambda c: c.increment(step=1),
        "increment() got an unexpected keyword argument 'step'",
    ),
    (
        counter,
        lambda c: c.decrement(1, 2),
        "decrement() takes at most 1 positional argument (2 given)",
    ),
    (
        counter,
        lambda c: c.compare_and_swap(1),
        "compare_and_swap() takes exactly 2 positional arguments (1 given)",
    ),
    (
        counter,
        lambda c: c.compare_and_swap(new_value=1),
        "compare_and_swap() takes exactly 2 positional arguments (0 given)",
    ),
    (
        counter,
        lambda c: c.compare_and_swap(1, 2, 3),
        "compare_and_swap() takes exactly 2 positional arguments (3 given)",
    ),
    (
        counter,
        lambda c: c.compare_and_swap(1, expected=2),
        "compare_and_swap() takes exactly 2 positional arguments (1 given)",
    ),
    (
        counter,
        lambda c: c.compare_and_swap(1, 2, expected=2),
        "compare_and_swap() got multiple values for keyword argument 'expected'",
    ),
    (
        counter,
        lambda c: c.compare_and_swap(1, new_value=2, other=3),
        "compare_and_swap() got an unexpected keyword argument 'other'",
    ),
    (
        counter,
        lambda c: c.fetch_and_add(),
        "fetch_and_add() takes exactly 1 positional argument (0 given)",
    ),
    (pointer, lambda p: p.load(None), "load() takes exactly 0 positional arguments (1 given)"),
    (pointer, lambda p: p.store(), "store() takes exactly 1 positional argument (0 given)"),
    (
        pointer,
        lambda p: p.compare_and_swap(None),
        "compare_and_swap() takes exactly 2 positional arguments (1 given)",
    ),
    (
        pointer,
        lambda p: p.get_version(0),
        "get_version() takes exactly 0 positional arguments (1 given)",
    ),
    (stack, lambda s: s.push(), "push() takes exactly 1 positional argument (0 given)"),
    (stack, lambda s: s.push(1, 2), "push() takes exactly 1 positional argument (2 given)"),
    (stack, lambda s: s.push(value=1), "push() takes exactly 1 positional argument (0 given)"),
    (stack, lambda s: s.pop(1), "pop() takes exactly 0 positional arguments (1 given)"),
    (stack, lambda s: s.is_empty(1), "is_empty() takes exactly 0 positional arguments (1 given)"),
    (stack, lambda s: s.size(now=1), "size() got an unexpected keyword argument 'now'"),
    (
        stats,
        lambda s: s._update_peaks(1),
        "_update_peaks() takes exactly 2 positional arguments (1 given)",
    ),
    (
        stats,
        lambda s: s.record_allocation(),
        "record_allocation() takes at least 1 positional argument (0 given)",
    ),
    (
        stats,
        lambda s: s.record_allocation(is_bucketed=False),
        "record_allocation() takes at least 1 positional argument (0 given)",
    ),
    (
        stats,
        lambda s: s.record_allocation(1, True, 0, 0, 0),
        "record_allocation() takes at most 4 positional arguments (5 given)",
    ),
    (
        stats,
        lambda s: s.record_allocation(1, size=1),
        "record_allocation() got multiple values for keyword argument 'size'",
    ),
    (
        stats,
        lambda s: s.record_allocation(1, bucketed=True),
        "record_allocation() got an unexpected keyword argument 'bucketed'",
    ),
    (
        stats,
        lambda s: s.record_deallocation(),
        "record_deallocation() takes at least 1 positional argument (0 given)",
    ),
    (
        stats,
        lambda s: s.record_deallocation(1, 2, 3),
        "record_deallocation() takes at most 2 positional arguments (3 given)",
    ),
    (
        stats,
        lambda s: s.get_snapshot(1),
        "get_snapshot() takes exactly 0 positional arguments (1 given)",
    ),
    (stats, lambda s: s.reset(hard=True), "reset() got an unexpected keyword argument 'hard'"),
    (timer, lambda t: t.start(1), "start() takes exactly 0 positional arguments (1 given)"),
    (
        timer,
        lambda t: t.elapsed_us(1),
        "elapsed_us() takes exactly 0 positional arguments (1 given)",
    ),
    (
        wrapper,
        lambda w: w.store(),
        "store() takes exactly 2 positional arguments (1 given)",
    ),
    (
        wrapper,
        lambda w: w.compare_and_swap(1),
        "compare_and_swap() takes exactly 3 positional arguments (2 given)",
    ),
    (
        wrapper,
        lambda w: w.increment(1, 2),
        "increment() takes at most 2 positional arguments (3 given)",
    ),
    (
        wrapper,
        lambda w: w.load(1),
        "load() takes exactly 1 positional argument (2 given)",
    ),
    (
        None,
        lambda _: quillet.AtomicCounterWrapper(1, 2),
        "__init__() takes at most 2 positional arguments (3 given)",
    ),
    (
        wrapper,
        lambda w: w.fetch_and_add(1, step=1),
        "fetch_and_add() got an unexpected keyword argument 'step'",
    ),
]


@pytest.mark.parametrize("make, call, message", ARGUMENT_ERRORS)
def test_argument_errors(make, call, message):
    receiver = make() if make else None
    before = state_of(receiver)
    with pytest.raises(TypeError) as raised:
        call(receiver)
    assert str(raised.value) == message
    assert state_of(receiver) == before


def state_of(receiver):
    if receiver is None:
        return None
    if isinstance(receiver, C):
        return receiver.load()
    if isinstance(receiver, quillet.LockFreeStatistics):
        return receiver.get_snapshot()
    if isinstance(receiver, quillet.AtomicCounterWrapper):
        return receiver.load()
    return None


@pytest.mark.parametrize("cls", [C, quillet.AtomicPointer])
def test_many_unknown_keywords_to_a_constructor(cls):
    with pytest.raises(TypeError) as raised:
        cls(**{f"k{i}": 1 for i in range(50)})
    assert str(raised.value) == "__cinit__() got an unexpected keyword argument 'k0'"


def test_many_unknown_keywords_to_a_method():
    with pytest.raises(TypeError) as raised:
        C().increment(**{f"k{i}": 1 for i in range(50)})
    assert str(raised.value) == "increment() got an unexpected keyword argument 'k0'"


def test_keywords_must_be_strings():
    counter = C()
    with pytest.raises(TypeError, match="keywords must be strings"):
        counter.increment(**{1: 2})


@pytest.mark.parametrize(
    "cls", [quillet.LockFreeStack, quillet.LockFreeStatistics, quillet.PerformanceTimer]
)
def test_constructors_that_ignore_their_arguments(cls):
    assert type(cls(5, a=1)) is cls


class Int:
    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result


class IntSubclass(int):
    pass


class Raising:
    def __int__(self):
        raise ValueError("no number here")


# Values given as signed 64-bit integers: (argument, value it stands for).
ACCEPTED = [
    (0, 0),
    (True, 1),
    (False, 0),
    (IntSubclass(9), 9),
    (2.9, 2),
    (-2.9, -2),
    (decimal.Decimal("12.7"), 12),
    (Int(42), 42),
    (2**63 - 1, 2**63 - 1),
    (-(2**63), -(2**63)),
]

# (argument, exception, exact message or None where the interpreter words it)
REJECTED = [
    ("1", TypeError, "an integer is required"),
    (None, TypeError, "an integer is required"),
    ([1], TypeError, "an integer is required"),
    (object(), TypeError, "an integer is required"),
    (Int(1.5), TypeError, "__int__ returned non-int (type float)"),
    (Int("3"), TypeError, "__int__ returned non-int (type str)"),
    (Raising(), ValueError, "no number here"),
    (2**63, OverflowError, None),
    (-(2**63) - 1, OverflowError, None),
    (Int(2**64), OverflowError, None),
    (1e19, OverflowError, None),
    (float("inf"), OverflowError, None),
    (float("nan"), ValueError, None),
]


def wrapped(value):
    return (value + 2**63) % 2**64 - 2**63


# Every place a signed 64-bit argument enters, called on a counter at 0.
CALLS = [
    ("constructor", lambda c, x: C(x)),
    ("constructor-keyword", lambda c, x: C(initial_value=x)),
    ("store", lambda c, x: c.store(x)),
    ("store-keyword", lambda c, x: c.store(value=x)),
    ("increment", lambda c, x: c.increment(x)),
    ("decrement", lambda c, x: c.decrement(delta=x)),
    ("fetch_and_add", lambda c, x: c.fetch_and_add(x)),
    ("compare_and_swap-new", lambda c, x: c.compare_and_swap(0, x)),
    ("compare_and_swap-expected", lambda c, x: c.compare_and_swap(x, 5)),
]


@pytest.mark.parametrize("name, call", CALLS[:-1], ids=[row[0] for row in CALLS[:-1]])
@pytest.mark.parametrize("argument, value", ACCEPTED)
def test_accepted_integers(name, call, argument, value):
    counter = C(0)
    result = call(counter, argument)
    observed = (result if isinstance(result, C) else counter).load()
    assert observed == (wrapped(-value) if name == "decrement" else value)


@pytest.mark.parametrize("argument, value", ACCEPTED)
def test_compare_and_swap_matches_the_converted_expected_value(argument, value):
    assert C(wrapped(value + 1)).compare_and_swap(argument, 5) is False
    counter = C(value)
    assert counter.compare_and_swap(argument, 5) is True
    assert counter.load() == 5


@pytest.mark.parametrize("name, call", CALLS, ids=[row[0] for row in CALLS])
@pytest.mark.parametrize("argument, error, message", REJECTED)
def test_rejected_integers_leave_the_counter_unchanged(name, call, argument, error, message):
    counter = C(0)
    with pytest.raises(error) as raised:
        call(counter, argument)
    if message is not None:
        assert str(raised.value) == message
    assert counter.load() == 0


def test_compare_and_swap_converts_both_arguments_before_the_step():
    counter = C(7)
    with pytest.raises(TypeError):
        counter.compare_and_swap(7, "8")
    with pytest.raises(OverflowError):
        counter.compare_and_swap(7, 2**63)
    assert counter.load() == 7


def test_int_subclass_from_int_warns_and_is_used():
    counter = C()
    with pytest.warns(DeprecationWarning) as caught:
        counter.store(Int(True))
    assert counter.load() == 1
    assert str(caught[0].message) == (
        "__int__ returned non-int (type bool).  The ability to return an instance of a strict "
        "subclass of int is deprecated, and may be removed in a future version of Python."
    )
    with pytest.warns(DeprecationWarning):
        assert counter.increment(Int(IntSubclass(4))) == 5


def test_warning_turned_into_an_error_leaves_the_counter_unchanged():
    counter = C(3)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            counter.increment(Int(True))
        with pytest.raises(DeprecationWarning):
            C(Int(True))
    assert counter.load() == 3


PY_INT_CALLS = [
    ("size", lambda s, x: s.record_allocation(x)),
    ("padding", lambda s, x: s.record_allocation(1, padding=x)),
    ("time_ns", lambda s, x: s.record_allocation(1, True, 0, x)),
    ("size", lambda s, x: s.record_deallocation(size=x)),
    ("time_ns", lambda s, x: s.record_deallocation(1, x)),
    ("current_allocs", lambda s, x: s._update_peaks(x, 1)),
    ("current_bytes", lambda s, x: s._update_peaks(1, current_bytes=x)),
    ("initial_value", lambda s, x: quillet.AtomicCounterWrapper(x)),
    ("value", lambda s, x: quillet.AtomicCounterWrapper().store(x)),
    ("delta", lambda s, x: quillet.AtomicCounterWrapper().increment(x)),
    ("delta", lambda s, x: quillet.AtomicCounterWrapper().decrement(delta=x)),
    ("delta", lambda s, x: quillet.AtomicCounterWrapper().fetch_and_add(x)),
    ("expected", lambda s, x: quillet.AtomicCounterWrapper().compare_and_swap(x, 1)),
    ("new_value", lambda s, x: quillet.AtomicCounterWrapper().compare_and_swap(1, x)),
]


@pytest.mark.parametrize("parameter, call", PY_INT_CALLS)
@pytest.mark.parametrize(
    "argument, type_name", [("3", "str"), (None, "NoneType"), ([], "list"), (object(), "object")]
)
def test_int_parameters_reject_non_numbers_before_any_change(parameter, call, argument, type_name):
    statistics = quillet.LockFreeStatistics()
    before = statistics.get_snapshot()
    with pytest.raises(TypeError) as raised:
        call(statistics, argument)
    assert str(raised.value) == (
        f"Argument '{parameter}' has incorrect type (expected int, got {type_name})"
    )
    assert statistics.get_snapshot() == before
