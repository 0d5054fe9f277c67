"""Every public operation of quillet, repeated, on its normal and error paths."""

import warnings

import pytest

from morvane.memory import quillet

BIG = 2**40 + 3  # not a cached small int


def big():
    """A fresh int object, so its reference count is the test's alone."""
    return int(str(BIG))


class IntSubclass(int):
    pass


class ReturnsIntSubclass:
    def __int__(self):
        return IntSubclass(5)


def counter_cases(k):
    counter = quillet.AtomicCounter(big())
    value = big()
    return {
        "construct": (lambda: quillet.AtomicCounter(value), [value]),
        "construct_keyword": (lambda: quillet.AtomicCounter(initial_value=value), [value]),
        "load": (counter.load, [counter]),
        "store": (lambda: counter.store(value), [counter, value]),
        "increment": (lambda: counter.increment(value), [value]),
        "decrement": (lambda: counter.decrement(delta=value), [value]),
        "compare_and_swap": (lambda: counter.compare_and_swap(value, value), [value]),
        "fetch_and_add": (lambda: counter.fetch_and_add(1), [counter]),
        "aliases": (lambda: (counter.py_increment(), counter.py_load()), [counter]),
        "float_argument": (lambda: counter.store(2.9), []),
        "wrong_type": (k.raises(TypeError, counter.store, "x"), []),
        "overflow": (k.raises(OverflowError, counter.store, 2**64), []),
        "raising_int": (k.raises(ArithmeticError, counter.increment, k.Failing()), []),
        "int_returns_str": (k.raises(TypeError, counter.increment, k.WrongTypes()), []),
        "unknown_keyword": (k.raises(TypeError, counter.increment, bogus=value), [value]),
        "too_many_arguments": (k.raises(TypeError, quillet.AtomicCounter, 1, 2), []),
        "compare_and_swap_second_fails": (
            k.raises(TypeError, counter.compare_and_swap, value, "x"),
            [value],
        ),
    }


def deprecated_int_as_error():
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        try:
            quillet.AtomicCounter().store(ReturnsIntSubclass())
        except DeprecationWarning:
            return
    raise AssertionError("no DeprecationWarning")


def pointer_cases(k):
    first, second = k.Token(1), k.Token(2)
    pointer = quillet.AtomicPointer(first)

    def store_and_swap():
        pointer.store(first)
        assert pointer.compare_and_swap(first, second)
        assert not pointer.compare_and_swap(first, second)
        pointer.load()
        pointer.get_version()

    return {
        "construct": (lambda: quillet.AtomicPointer(first), [first]),
        "construct_keyword": (lambda: quillet.AtomicPointer(initial_value=first), [first]),
        "store_swap_load": (store_and_swap, [first, second]),
        "unknown_keyword": (k.raises(TypeError, pointer.store, item=first), [first]),
        "missing_argument": (k.raises(TypeError, pointer.compare_and_swap, first), [first]),
    }


def stack_cases(k):
    item = k.Token()
    stack = quillet.LockFreeStack()

    def push_pop():
        stack.push(item)
        stack.push(item)
        stack.size()
        stack.is_empty()
        assert stack.pop() is item
        assert stack.pop() is item
        assert stack.pop() is None

    def dropped_with_items():
        doomed = quillet.LockFreeStack(item, extra=item)
        for _ in range(5):
            doomed.push(item)

    return {
        "push_pop": (push_pop, [item]),
        "destroyed_holding_items": (dropped_with_items, [item]),
        "pop_with_argument": (k.raises(TypeError, stack.pop, item), [item]),
    }


def statistics_cases(k):
    stats = quillet.LockFreeStatistics()
    size, flag = big(), k.Token()

    def record():
        stats.record_allocation(size, flag, padding=size, time_ns=size)
        stats.py_record_allocation(size, is_bucketed=0)
        stats.record_deallocation(size, size)
        stats.py_record_deallocation(size=size)
        stats._update_peaks(size, size)

    return {
        "construct": (lambda: quillet.LockFreeStatistics(flag, key=flag), [flag]),
        "record": (record, [size, flag]),
        "float_arguments": (lambda: stats.record_allocation(2.5, True, 1.5, 3.5), []),
        "snapshot": (stats.get_snapshot, [stats]),
        "reset": (stats.reset, [stats]),
        "size_not_a_number": (k.raises(TypeError, stats.record_allocation, "x"), []),
        "raising_truth": (
            k.raises(ArithmeticError, stats.record_allocation, size, k.Failing()),
            [size],
        ),
        "peaks_overflow": (k.raises(OverflowError, stats._update_peaks, 2**64, 0), []),
        "time_overflow": (
            k.raises(OverflowError, stats.record_deallocation, 1, 2**64),
            [],
        ),
    }


def timer_cases(k):
    timer = quillet.PerformanceTimer(k.Token())

    def read():
        timer.start()
        timer.elapsed_ns()
        timer.elapsed_us()
        timer.elapsed_ms()

    return {
        "construct": (lambda: quillet.PerformanceTimer(1, a=2), []),
        "start_and_read": (read, [timer]),
        "start_with_argument": (k.raises(TypeError, timer.start, 1), []),
    }


def wrapper_cases(k):
    wrapper = quillet.AtomicCounterWrapper(big())
    value = big()

    def calls():
        wrapper.store(value)
        wrapper.load()
        wrapper.increment(value)
        wrapper.decrement(delta=value)
        wrapper.compare_and_swap(value, value)
        wrapper.fetch_and_add(1)

    return {
        "construct": (lambda: quillet.AtomicCounterWrapper(value), [value]),
        "calls": (calls, [value]),
        "not_a_number": (k.raises(TypeError, wrapper.store, "x"), []),
        "overflow": (k.raises(OverflowError, wrapper.increment, 2**64), []),
    }


GROUPS = {
    "AtomicCounter": counter_cases,
    "AtomicPointer": pointer_cases,
    "LockFreeStack": stack_cases,
    "LockFreeStatistics": statistics_cases,
    "PerformanceTimer": timer_cases,
    "AtomicCounterWrapper": wrapper_cases,
}


@pytest.mark.parametrize("group", GROUPS)
def test_repeated_operations_leave_nothing_behind(kit, group):
    kit.check_all(GROUPS[group](kit))


def test_deprecated_int_result_raised_as_error_leaves_nothing_behind(kit):
    kit.check_steady(deprecated_int_as_error)
