"""Fuzz operations for morvane.memory.quillet.

Every class is built, called, subclassed, tampered with (its lock, its counters, its
clock) and dropped. Where an object has met no stand-in, a small model follows it and
its results are checked against the model.
"""

from __future__ import annotations

import gc
import math
import pickle
import sys

from calls import expect
from oddities import Behaviour, Owned
from stand_ins import COUNTER_METHODS, fake_clock, fake_counter, fake_threading, swapped

from morvane.memory import quillet

STATISTICS_FIELDS = (
    "total_allocations",
    "total_deallocations",
    "current_allocations",
    "bytes_allocated",
    "bytes_reserved",
    "peak_allocations",
    "peak_bytes_allocated",
    "bucketed_allocations",
    "fallback_allocations",
    "alignment_padding_bytes",
    "total_allocation_time_ns",
    "total_deallocation_time_ns",
)
SNAPSHOT_KEYS = [
    *STATISTICS_FIELDS[:9],
    "bucketed_allocation_ratio",
    "alignment_padding_bytes",
    "average_allocation_time_ns",
    "average_deallocation_time_ns",
    "allocation_mode",
]
POOL_LIMIT = 4


def wrap64(value: int) -> int:
    return (value + 2**63) % 2**64 - 2**63


def plain_int(value):
    """The int a native integer parameter takes from ``value``, when that is plain to see."""
    if isinstance(value, int):
        return int(value)
    if type(value) is float and math.isfinite(value):
        return int(value)
    return None


class Tracked:
    """An object under fuzzing, with its model (None once the model is lost)."""

    def __init__(self, obj, model):
        self.obj = obj
        self.model = model


class State:
    def __init__(self):
        self.pools = {
            kind: [] for kind in ("counter", "pointer", "stack", "statistics", "timer", "wrapper")
        }

    def add(self, kind, tracked):
        pool = self.pools[kind]
        if len(pool) >= POOL_LIMIT:
            pool.pop(0)
        pool.append(tracked)


def state(session) -> State:
    return session.state.setdefault("quillet", State())


def subclass_of(base):
    return type(f"Fuzzed{base.__name__}", (base,), {})


def construct(session, base, names, values):
    """Builds ``base`` or a subclass of it, maybe while ``threading`` is a stand-in."""
    draw = session.draw
    cls = subclass_of(base) if draw.chance(4) else base
    tampered = draw.chance(4)
    threading = fake_threading(draw) if tampered else quillet.threading
    with swapped(quillet, "threading", threading):
        ok, obj = session.call(f"quillet.{base.__name__}()", cls, names, values)
    if ok:
        expect(type(obj) is cls, base.__name__, f"constructor gave {obj!r}")
    return ok, obj, tampered or session.mangled


def pick(session, kind, make):
    pool = state(session).pools[kind]
    if not pool or session.draw.chance(8):
        make(session)
    return session.draw.pick(pool) if pool else None


# ---- AtomicCounter --------------------------------------------------------------


def new_counter(session):
    draw = session.draw
    values = [draw.number()] if draw.flag() else []
    ok, counter, unsure = construct(session, quillet.AtomicCounter, ("initial_value",), values)
    if ok:
        model = None if unsure else plain_int(values[0]) if values else 0
        if model is not None:
            expect(
                counter.load() == model,
                "AtomicCounter()",
                f"started at {counter.load()} not {model}",
            )
        state(session).add("counter", Tracked(counter, model))


def counter_operation(session):
    draw = session.draw
    tracked = pick(session, "counter", new_counter)
    if tracked is None:
        return
    counter, model = tracked.obj, tracked.model
    name = draw.pick(
        ("load", "store", "increment", "decrement", "compare_and_swap", "fetch_and_add")
    )
    method = getattr(counter, ("py_" if draw.chance(4) else "") + name)
    names = {
        "load": (),
        "store": ("value",),
        "increment": ("delta",),
        "decrement": ("delta",),
        "compare_and_swap": ("expected", "new_value"),
        "fetch_and_add": ("delta",),
    }[name]
    values = [draw.number() for _ in names]
    if name in ("increment", "decrement") and draw.flag():
        values = []
    label = f"AtomicCounter.{name}"
    ok, result = session.call(label, method, names, values)
    if not ok or model is None:
        return
    if session.mangled:
        tracked.model = None
        return
    numbers = [plain_int(v) for v in values]
    if any(n is None for n in numbers):
        tracked.model = None
        return
    delta = numbers[0] if numbers else 1
    if name == "load":
        expect(result == model, label, f"{result} != {model}")
    elif name == "store":
        expect(result is None, label, f"returned {result!r}")
        tracked.model = numbers[0]
    elif name == "increment":
        tracked.model = wrap64(model + delta)
        expect(result == tracked.model, label, f"{result} != {tracked.model}")
    elif name == "decrement":
        tracked.model = wrap64(model - delta)
        expect(result == tracked.model, label, f"{result} != {tracked.model}")
    elif name == "fetch_and_add":
        expect(result == model, label, f"{result} != {model}")
        tracked.model = wrap64(model + delta)
    else:
        expect(result is (model == numbers[0]), label, f"{result!r} with {model} and {numbers}")
        if result:
            tracked.model = numbers[1]


# ---- AtomicPointer ---------------------------------------------------------------


def new_pointer(session):
    draw = session.draw
    values = [draw.anything(depth=1)] if draw.flag() else []
    ok, pointer, tampered = construct(session, quillet.AtomicPointer, ("initial_value",), values)
    if ok:
        # The model: the stored object (None when empty) and the version.
        model = None if tampered else [values[0] if values else None, 0]
        state(session).add("pointer", Tracked(pointer, model))


def pointer_operation(session):
    draw = session.draw
    tracked = pick(session, "pointer", new_pointer)
    if tracked is None:
        return
    pointer, model = tracked.obj, tracked.model
    name = draw.pick(("load", "store", "compare_and_swap", "get_version"))
    label = f"AtomicPointer.{name}"
    if name == "compare_and_swap":
        expected = model[0] if model is not None and draw.flag() else draw.anything(depth=1)
        values = [expected, draw.anything(depth=1)]
        ok, result = session.call(
            label, pointer.compare_and_swap, ("expected", "new_value"), values
        )
    elif name == "store":
        values = [Owned(pointer) if draw.chance(8) else draw.anything(depth=1)]
        ok, result = session.call(label, pointer.store, ("value",), values)
    else:
        ok, result = session.call(label, getattr(pointer, name))
    if model is None or not ok:
        return
    if session.mangled:
        tracked.model = None
        return
    if name == "load":
        expect(result is model[0], label, f"{result!r} is not {model[0]!r}")
    elif name == "get_version":
        expect(result == model[1], label, f"version {result} != {model[1]}")
    elif name == "store":
        model[0], model[1] = values[0], model[1] + 1
    else:
        expect(result is (values[0] is model[0]), label, f"{result!r}")
        if result:
            model[0], model[1] = values[1], model[1] + 1


# ---- LockFreeStack ---------------------------------------------------------------


def new_stack(session):
    draw = session.draw
    args = [draw.anything(depth=1) for _ in range(draw.below(3))]
    ok, stack, tampered = construct(session, quillet.LockFreeStack, (), [])
    if not ok:
        return
    if args:
        session.call_exact(
            "LockFreeStack(...)", quillet.LockFreeStack, args, {"a": 1} if draw.flag() else {}
        )
    state(session).add("stack", Tracked(stack, None if tampered else []))


def stack_operation(session):
    draw = session.draw
    tracked = pick(session, "stack", new_stack)
    if tracked is None:
        return
    stack, model = tracked.obj, tracked.model
    name = draw.pick(("push", "push", "pop", "is_empty", "size"))
    label = f"LockFreeStack.{name}"
    if name == "push":
        item = (
            stack if draw.chance(16) else Owned(stack) if draw.chance(8) else draw.anything(depth=1)
        )
        ok, result = session.call(label, stack.push, ("item",), [item])
    else:
        ok, result = session.call(label, getattr(stack, name))
    if model is None or not ok:
        return
    if session.mangled:
        tracked.model = None
        return
    if name == "push":
        model.append(item)
    elif name == "pop":
        expected = model.pop() if model else None
        expect(result is expected, label, f"{result!r} is not {expected!r}")
    elif name == "is_empty":
        expect(result is (not model), label, f"{result!r} with {len(model)} items")
    else:
        expect(result == len(model), label, f"{result} != {len(model)}")


# ---- LockFreeStatistics ----------------------------------------------------------


def new_statistics(session):
    draw = session.draw
    base = quillet.LockFreeStatistics
    if draw.chance(4):
        peaks = draw.behaviour(lambda: None)
        cls = type("PeakyStatistics", (base,), {"_update_peaks": lambda self, a, b: peaks.act()})
    else:
        cls = base
    with swapped(
        quillet, "threading", fake_threading(draw) if draw.chance(4) else quillet.threading
    ):
        ok, stats = session.call_exact(
            "LockFreeStatistics()", cls, [draw.anything(depth=1)] if draw.chance(4) else []
        )
    if ok:
        state(session).add("statistics", Tracked(stats, None))


def counter_value(session, owner):
    draw = session.draw
    way = draw.below(6)
    if way == 0:
        return owner
    if way == 1:
        return draw.anything(depth=1)
    if way < 4:
        counter = fake_counter(draw)
        if draw.flag():
            # One of its methods changes the statistics object that is calling it.
            # reset() holds the statistics' lock while it calls store(), and the
            # lock is not re-entrant: only the other methods may reset.
            method = draw.pick(COUNTER_METHODS)
            field = draw.pick(STATISTICS_FIELDS)
            effects = [
                lambda: delattr(owner, field),
                lambda: setattr(owner, field, quillet.AtomicCounter(7)),
                lambda: setattr(owner, field, None),
            ]
            if method != "store":
                effects.append(lambda: owner.reset())
            effect = Behaviour("effect", (draw.pick(effects), Behaviour("default")))
            counter.plan[method] = effect
        return counter
    return quillet.AtomicCounter(draw.pick((0, 1, 5, -3, 2**63 - 1, -(2**63))))


def statistics_operation(session):
    draw = session.draw
    tracked = pick(session, "statistics", new_statistics)
    if tracked is None:
        return
    stats = tracked.obj
    way = draw.below(10)
    if way == 0:
        field = draw.pick(STATISTICS_FIELDS)
        value = counter_value(session, stats)
        session.call_exact(f"LockFreeStatistics.{field} =", setattr, [stats, field, value])
    elif way == 1:
        field = draw.pick(STATISTICS_FIELDS)
        session.call_exact(f"del LockFreeStatistics.{field}", delattr, [stats, field])
    elif way == 2:
        field = draw.pick(STATISTICS_FIELDS)
        session.call_exact(f"LockFreeStatistics.{field}", getattr, [stats, field])
    elif way < 5:
        names = ("size", "is_bucketed", "padding", "time_ns")
        values = [
            draw.number(),
            draw.anything(depth=1) if draw.flag() else draw.flag(),
            draw.number(),
            draw.number(),
        ]
        values = values[: 1 + draw.below(4)]
        method = stats.record_allocation if draw.flag() else stats.py_record_allocation
        session.call("LockFreeStatistics.record_allocation", method, names, values)
    elif way == 5:
        values = [draw.number(), draw.number()][: 1 + draw.below(2)]
        method = stats.record_deallocation if draw.flag() else stats.py_record_deallocation
        session.call("LockFreeStatistics.record_deallocation", method, ("size", "time_ns"), values)
    elif way == 6:
        session.call(
            "LockFreeStatistics._update_peaks",
            quillet.LockFreeStatistics._update_peaks,
            ("self", "current_allocs", "current_bytes"),
            [stats, draw.number(), draw.number()],
        )
    elif way == 7:
        session.call("LockFreeStatistics.reset", stats.reset)
    else:
        label = "LockFreeStatistics.get_snapshot"
        ok, snapshot = session.call(label, stats.get_snapshot)
        if ok:
            expect(
                type(snapshot) is dict and list(snapshot) == SNAPSHOT_KEYS,
                label,
                f"keys {list(snapshot)}",
            )
            expect(snapshot["allocation_mode"] == "lock-free C11 atomics", label, f"{snapshot!r}")
            expect(type(snapshot["bucketed_allocation_ratio"]) is str, label, f"{snapshot!r}")


# ---- PerformanceTimer --------------------------------------------------------------


def new_timer(session):
    draw = session.draw
    base = quillet.PerformanceTimer
    if draw.chance(3):
        elapsed = draw.behaviour(draw.number)
        cls = type("FuzzedTimer", (base,), {"elapsed_ns": lambda self: elapsed.act()})
    else:
        cls = base
    args = [draw.anything(depth=1) for _ in range(draw.below(3))]
    ok, timer = session.call_exact(
        "PerformanceTimer()", cls, args, {"x": 2} if draw.chance(4) else {}
    )
    if ok:
        state(session).add("timer", Tracked(timer, None))


def timer_operation(session):
    draw = session.draw
    tracked = pick(session, "timer", new_timer)
    if tracked is None:
        return
    name = draw.pick(("start", "elapsed_ns", "elapsed_us", "elapsed_ms"))
    clock = fake_clock(draw, "perf_counter_ns") if draw.chance(3) else sys.modules["time"]
    args = [draw.anything(depth=1)] if draw.chance(12) else []
    with swapped(sys.modules, "time", clock):
        ok, result = session.call_exact(
            f"PerformanceTimer.{name}", getattr(tracked.obj, name), args
        )
    if (
        ok
        and name != "start"
        and type(tracked.obj) is quillet.PerformanceTimer
        and clock is sys.modules["time"]
    ):
        expect(type(result) is (int if name == "elapsed_ns" else float), name, f"result {result!r}")


# ---- AtomicCounterWrapper ----------------------------------------------------------


def new_wrapper(session):
    draw = session.draw
    values = [draw.number()] if draw.flag() else []
    ok, wrapper = session.call(
        "AtomicCounterWrapper()", quillet.AtomicCounterWrapper, ("initial_value",), values
    )
    if ok:
        state(session).add("wrapper", Tracked(wrapper, None))


def wrapper_operation(session):
    draw = session.draw
    tracked = pick(session, "wrapper", new_wrapper)
    if tracked is None:
        return
    wrapper = tracked.obj
    if draw.chance(5):
        session.call_exact(
            "AtomicCounterWrapper._counter =",
            setattr,
            [wrapper, "_counter", counter_value(session, wrapper)],
        )
    name = draw.pick(
        ("load", "store", "increment", "decrement", "compare_and_swap", "fetch_and_add", "__init__")
    )
    names = {
        "load": (),
        "store": ("value",),
        "increment": ("delta",),
        "decrement": ("delta",),
        "compare_and_swap": ("expected", "new_value"),
        "fetch_and_add": ("delta",),
        "__init__": ("initial_value",),
    }[name]
    receiver = (
        wrapper
        if draw.below(4)
        else draw.pick((object(), None, 5, quillet.AtomicCounter(), draw.anything(depth=1)))
    )
    function = getattr(quillet.AtomicCounterWrapper, name)
    label = f"AtomicCounterWrapper.{name}"
    ok, result = session.call(
        label, function, ("self", *names), [receiver, *[draw.number() for _ in names]]
    )
    if ok and name in ("load", "increment", "decrement", "fetch_and_add"):
        expect(result is None or type(result) is int, label, f"result {result!r}")


# ---- whole-module operations --------------------------------------------------------


def pickle_something(session):
    draw = session.draw
    kind = draw.pick(("counter", "pointer", "stack", "statistics", "timer"))
    pool = state(session).pools[kind]
    if pool:
        obj = draw.pick(pool).obj
        session.call_exact(f"pickle {type(obj).__name__}", pickle.dumps, [obj])


def drop_and_collect(session):
    """Drops objects (maybe tied into cycles first) and runs the cycle collector."""
    draw = session.draw
    kind = draw.pick(tuple(state(session).pools))
    pool = state(session).pools[kind]
    if pool:
        dropped = pool.pop(draw.below(len(pool)))
        if kind == "stack" and draw.flag():
            session.call_exact("LockFreeStack.push", dropped.obj.push, [dropped.obj])
        if kind == "statistics" and draw.flag():
            session.call_exact(
                "LockFreeStatistics cycle",
                setattr,
                [dropped.obj, draw.pick(STATISTICS_FIELDS), dropped.obj],
            )
        del dropped
    if draw.chance(4):
        gc.collect()


def finish(session):
    """Drops everything the input built, with the clock and threading back to normal."""
    session.state.pop("quillet", None)
    session.check_unraisable("quillet teardown")


OPERATIONS = (
    counter_operation,
    counter_operation,
    pointer_operation,
    pointer_operation,
    stack_operation,
    stack_operation,
    statistics_operation,
    statistics_operation,
    statistics_operation,
    timer_operation,
    wrapper_operation,
    pickle_something,
    drop_and_collect,
)
