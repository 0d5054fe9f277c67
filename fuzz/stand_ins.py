"""Stand-ins for what the modules look up at run time: locks, counters, clocks.

Each stand-in works like the real thing unless its plan tells one of its methods to
raise or to answer with a drawn value, so that a module meets failures at every step
it takes through them.
"""

from __future__ import annotations

import types

from oddities import Behaviour

from morvane.memory.quillet import AtomicCounter

COUNTER_METHODS = ("load", "store", "increment", "decrement", "compare_and_swap", "fetch_and_add")


def planned(draw, names, good, one_in: int = 3) -> dict:
    """A plan for some of ``names``: each named method misbehaves one time in ``one_in``."""
    plan = {}
    for name in names:
        if draw.chance(one_in):
            plan[name] = draw.behaviour(good)
    return plan


class FakeLock:
    """A context-manager lock whose entering and leaving are planned.

    A planned __exit__ may return a true value, which swallows the exception of the
    block it leaves.
    """

    def __init__(self, plan: dict):
        self.plan = plan

    def __enter__(self):
        behaviour = self.plan.get("__enter__")
        return behaviour.act() if behaviour else self

    def __exit__(self, *exc):
        behaviour = self.plan.get("__exit__")
        return behaviour.act() if behaviour else None

    def __repr__(self):
        return f"FakeLock({self.plan!r})"


def fake_lock(draw) -> FakeLock:
    return FakeLock(
        planned(draw, ("__enter__", "__exit__"), lambda: draw.pick((None, True, False, 0, 1)))
    )


def fake_threading(draw):
    """A threading module whose Lock() may raise, or hand out planned locks."""
    if draw.chance(6):
        behaviour = Behaviour("raise", draw.error())
        return types.SimpleNamespace(Lock=lambda: behaviour.act())
    if draw.chance(8):
        return types.SimpleNamespace(Lock=draw.wrong_value)
    return types.SimpleNamespace(Lock=lambda: fake_lock(draw))


class FakeCounter:
    """An AtomicCounter stand-in: a real counter behind planned methods.

    Each planned method misbehaves a few times only, then forwards to the real
    counter: the peak update retries its compare-and-swap without limit, and a
    counter that never lets it succeed would hang it by design.
    """

    MISBEHAVIOURS = 3

    def __init__(self, plan: dict, initial: int = 0):
        self.real = AtomicCounter(initial)
        self.plan = plan
        self.left = dict.fromkeys(plan, self.MISBEHAVIOURS)

    def _call(self, name, *args):
        behaviour = self.plan.get(name)
        if behaviour is None or self.left.get(name, 1) <= 0:
            return getattr(self.real, name)(*args)
        self.left[name] = self.left.get(name, 1) - 1
        return behaviour.act(lambda: getattr(self.real, name)(*args))

    def load(self):
        return self._call("load")

    def store(self, value):
        return self._call("store", value)

    def increment(self, delta=1):
        return self._call("increment", delta)

    def decrement(self, delta=1):
        return self._call("decrement", delta)

    def compare_and_swap(self, expected, new_value):
        return self._call("compare_and_swap", expected, new_value)

    def fetch_and_add(self, delta):
        return self._call("fetch_and_add", delta)

    def __repr__(self):
        return f"FakeCounter({self.plan!r})"


def fake_counter(draw) -> FakeCounter:
    return FakeCounter(
        planned(draw, COUNTER_METHODS, draw.number, one_in=4), draw.pick((0, 1, 99, -1, 2**63 - 1))
    )


def fake_counter_class(draw):
    """An AtomicCounter class stand-in: builds fake counters, or fails to."""
    if draw.chance(6):
        behaviour = Behaviour("raise", draw.error())
        return lambda *args: behaviour.act()
    return lambda *args: fake_counter(draw)


def fake_clock(draw, name: str):
    """A time module whose ``name`` function (perf_counter_ns, perf_counter, time) is planned."""
    behaviour = draw.behaviour(lambda: draw.pick((0, 1, 2**63 - 1, 2**63, 2**64, -1, 1.5, 10**9)))
    return types.SimpleNamespace(**{name: lambda: behaviour.act()})


MISSING = object()


class swapped:
    """Replaces ``target.name`` (or ``target[name]`` for a dict) for the duration of a block.

    The value MISSING removes the name; the old state comes back on leaving.
    """

    def __init__(self, target, name: str, value):
        self.target, self.name, self.value = target, name, value
        self.is_dict = isinstance(target, dict)

    def _get(self):
        if self.is_dict:
            return self.target.get(self.name, MISSING)
        return getattr(self.target, self.name, MISSING)

    def _set(self, value):
        if self.is_dict:
            if value is MISSING:
                self.target.pop(self.name, None)
            else:
                self.target[self.name] = value
        elif value is MISSING:
            if hasattr(self.target, self.name):
                delattr(self.target, self.name)
        else:
            setattr(self.target, self.name, value)

    def __enter__(self):
        self.old = self._get()
        self._set(self.value)
        return self

    def __exit__(self, *exc):
        self._set(self.old)
        return False
