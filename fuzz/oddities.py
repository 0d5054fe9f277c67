"""Objects that misbehave on purpose.

Each odd object is told at creation what each of its special methods does: give a
value, raise FuzzError, or answer with a value of the wrong type. Classes that define
only one special method exist too, because the interpreter decides by the presence of a
slot (an object with __index__ but no __int__ converts differently from one with both).
"""

from __future__ import annotations

import gc


class FuzzError(Exception):
    """Raised by the odd objects on purpose; a module must let it pass unchanged."""


class FuzzBaseError(BaseException):
    """Raised on purpose where a module must let non-Exception errors pass."""


class FuzzInt(int):
    """An int subclass: accepted wherever an int is, but it is not exactly int."""


class FuzzFloat(float):
    """A float subclass."""


class FuzzStr(str):
    """A str subclass whose string methods may raise or lie.

    ``plan`` maps a method name to a behaviour (see Behaviour); unnamed methods
    behave like str's own.
    """

    def __new__(cls, text: str, plan: dict | None = None):
        obj = super().__new__(cls, text)
        obj.plan = plan or {}
        return obj

    def _planned(self, name, default):
        behaviour = self.plan.get(name)
        return default() if behaviour is None else behaviour.act(default)

    def startswith(self, *args):
        return self._planned("startswith", lambda: str.startswith(self, *args))

    def isdigit(self):
        return self._planned("isdigit", lambda: str.isdigit(self))

    def lower(self):
        return self._planned("lower", lambda: str.lower(self))

    def split(self, *args):
        return self._planned("split", lambda: str.split(self, *args))

    def strip(self, *args):
        return self._planned("strip", lambda: str.strip(self, *args))

    def __eq__(self, other):
        return self._planned("__eq__", lambda: str.__eq__(self, other))

    def __ne__(self, other):
        return self._planned("__ne__", lambda: str.__ne__(self, other))

    __hash__ = str.__hash__

    def __getitem__(self, index):
        return self._planned("__getitem__", lambda: str.__getitem__(self, index))

    def __repr__(self):
        return f"FuzzStr({str.__repr__(self)}, plan={self.plan!r})"


class FuzzList(list):
    """A list subclass whose length, items and iteration may raise or lie."""

    def __init__(self, items=(), plan: dict | None = None):
        super().__init__(items)
        self.plan = plan or {}

    def _planned(self, name, default):
        behaviour = self.plan.get(name)
        return default() if behaviour is None else behaviour.act(default)

    def __len__(self):
        return self._planned("__len__", lambda: list.__len__(self))

    def __getitem__(self, index):
        return self._planned("__getitem__", lambda: list.__getitem__(self, index))

    def __iter__(self):
        return self._planned("__iter__", lambda: list.__iter__(self))

    def __repr__(self):
        return f"FuzzList({list.__repr__(self)}, plan={self.plan!r})"


class FuzzDict(dict):
    """A dict subclass whose lookups may raise or lie."""

    def __init__(self, items=(), plan: dict | None = None):
        super().__init__(items)
        self.plan = plan or {}

    def _planned(self, name, default):
        behaviour = self.plan.get(name)
        return default() if behaviour is None else behaviour.act(default)

    def __getitem__(self, key):
        return self._planned("__getitem__", lambda: dict.__getitem__(self, key))

    def __contains__(self, key):
        return self._planned("__contains__", lambda: dict.__contains__(self, key))

    def get(self, *args):
        return self._planned("get", lambda: dict.get(self, *args))

    def __repr__(self):
        return f"FuzzDict({dict.__repr__(self)}, plan={self.plan!r})"


class Behaviour:
    """What one special method does: answer normally, give a value, or raise."""

    __slots__ = ("kind", "value")

    def __init__(self, kind: str, value=None):
        self.kind = kind  # "default", "value", "raise" or "effect"
        self.value = value  # for "effect": (side effect, the behaviour that answers)

    def act(self, default=None):
        if self.kind == "effect":
            effect, then = self.value
            effect()
            return then.act(default)
        if self.kind == "raise":
            raise self.value
        if self.kind == "value":
            return self.value
        return default() if default is not None else None

    def __repr__(self):
        if self.kind == "effect":
            effect, then = self.value
            return f"{getattr(effect, '__name__', 'effect')}() then {then!r}"
        if self.kind == "raise":
            return f"raise {type(self.value).__name__}"
        if self.kind == "value":
            return f"-> {safe_repr(self.value)}"
        return "default"


def safe_repr(value, limit: int = 200) -> str:
    """repr that cannot fail and stays short."""
    try:
        text = repr(value)
    except BaseException as error:  # noqa: BLE001 - an odd object may raise anything
        text = f"<{type(value).__name__} whose repr raised {type(error).__name__}>"
    return text if len(text) <= limit else text[:limit] + "..."


class Odd:
    """An object with every special method the modules may use, each planned."""

    def __init__(self, plan: dict):
        self.plan = plan

    def _act(self, name):
        behaviour = self.plan.get(name)
        if behaviour is None:
            raise FuzzError(f"{name} not planned")
        return behaviour.act()

    def __repr__(self):
        return f"Odd({self.plan!r})"


def _planned(name: str):
    def method(self, *args):
        return self._act(name)

    method.__name__ = name
    return method


# The special methods of Odd, each acting as planned under its own name (a plan holds
# some of these); a reflected operator acts as its plain one does.
DUNDERS = (
    "__int__",
    "__index__",
    "__float__",
    "__bool__",
    "__len__",
    "__iter__",
    "__eq__",
    "__ne__",
    "__lt__",
    "__gt__",
    "__le__",
    "__ge__",
    "__hash__",
    "__getitem__",
    "__contains__",
    "__mul__",
    "__mod__",
    "__add__",
    "__truediv__",
    "__sub__",
    "__format__",
    "__str__",
)
REFLECTED = {"__radd__": "__add__", "__rtruediv__": "__truediv__", "__rsub__": "__sub__"}
for _name in DUNDERS:
    setattr(Odd, _name, _planned(_name))
for _reflected, _name in REFLECTED.items():
    setattr(Odd, _reflected, _planned(_name))


# Classes with a single special method: the interpreter takes a different road for
# each of them than for an object that has several.
class _Single:
    def __init__(self, behaviour: Behaviour):
        self.behaviour = behaviour

    def __repr__(self):
        return f"{type(self).__name__}({self.behaviour!r})"


class OnlyInt(_Single):
    def __int__(self):
        return self.behaviour.act()


class OnlyIndex(_Single):
    def __index__(self):
        return self.behaviour.act()


class OnlyFloat(_Single):
    def __float__(self):
        return self.behaviour.act()


class OnlyBool(_Single):
    def __bool__(self):
        return self.behaviour.act()


class OnlyLen(_Single):
    def __len__(self):
        return self.behaviour.act()


class OnlyIter(_Single):
    def __iter__(self):
        return self.behaviour.act()


class OnlyEq(_Single):
    def __eq__(self, other):
        return self.behaviour.act()

    __hash__ = object.__hash__


SINGLE_METHOD_CLASSES = (OnlyInt, OnlyIndex, OnlyFloat, OnlyBool, OnlyLen, OnlyIter, OnlyEq)


class CollidingKey:
    """A dict key that shares the hash of a real key and whose __eq__ is planned.

    Looking the real key up in a dict holding this one calls the planned __eq__.
    """

    def __init__(self, twin: str, eq: Behaviour):
        self.twin = twin
        self.eq = eq
        self.armed = False  # armed once the dict holding it is built

    def __hash__(self):
        return hash(self.twin)

    def __eq__(self, other):
        if not self.armed:
            return other is self
        return self.eq.act(lambda: other is self)

    def __repr__(self):
        return f"CollidingKey({self.twin!r}, eq={self.eq!r})"


class ShortIterator:
    """An iterator that yields its items, then raises or stops."""

    def __init__(self, items, end: Behaviour | None):
        self.items = list(items)
        self.end = end

    def __iter__(self):
        return self

    def __next__(self):
        if self.items:
            return self.items.pop(0)
        if self.end is not None and self.end.kind == "raise":
            raise self.end.value
        raise StopIteration

    def __repr__(self):
        return f"ShortIterator({self.items!r}, end={self.end!r})"


class Mutator:
    """A number whose first conversion changes a container on the way.

    Planted inside a history, it clears, shrinks, grows or rewrites that history (or
    the entry that holds it) while a module is reading it; a module that kept
    borrowed pointers into the container then reads freed memory.
    """

    def __init__(self, value: float):
        self.value = value
        self.effect = None  # set once the container exists

    def _fire(self):
        effect, self.effect = self.effect, None
        if effect is not None:
            effect()

    def __float__(self):
        self._fire()
        return self.value

    def __index__(self):
        self._fire()
        return int(self.value)

    __int__ = __index__

    def __add__(self, other):
        self._fire()
        return other + self.value

    __radd__ = __add__

    def __repr__(self):
        return f"Mutator({self.value!r}, armed={self.effect is not None})"


class Mortal:
    """An object whose finaliser runs a planned behaviour (raise, run the collector).

    Stored in a tree or on a stack, it dies whenever the container drops it: in the
    middle of a removal, a clear() or the container's own destruction.
    """

    def __init__(self, behaviour: Behaviour):
        self.behaviour = behaviour

    def __del__(self):
        self.behaviour.act()

    def __repr__(self):
        return f"Mortal({self.behaviour!r})"


class Owned:
    """An object that refers back to the container holding it.

    Stored, it closes a cycle that only the collector frees once the container is
    dropped; its equality runs the collector, so that a collection meets the container
    in the middle of an operation (a tree's delete compares blocks under its lock).
    Equality is identity otherwise, as for a plain object.
    """

    def __init__(self, owner):
        self.owner = owner

    def __eq__(self, other):
        gc.collect()
        return self is other

    __hash__ = object.__hash__

    def __repr__(self):
        return f"Owned({type(self.owner).__name__})"
