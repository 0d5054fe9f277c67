"""Arguments drawn from the fuzzer's bytes.

``Draw`` turns the bytes of one input into Python values: integers at the 32- and
64-bit edges and beyond, floats with NaN, infinities and -0.0, bools, subclasses of
int, float, str, list and dict, malformed history entries, dicts with odd keys, None,
and the odd objects of ``oddities``. Every draw consumes bytes, so the fuzzer's
mutations steer which values come out.
"""

from __future__ import annotations

import decimal
import fractions
import gc
import math
import sys

from oddities import (
    DUNDERS,
    SINGLE_METHOD_CLASSES,
    Behaviour,
    CollidingKey,
    FuzzBaseError,
    FuzzDict,
    FuzzError,
    FuzzFloat,
    FuzzInt,
    FuzzList,
    FuzzStr,
    Mortal,
    Mutator,
    Odd,
    ShortIterator,
)

INT_EDGES = (
    0,
    1,
    -1,
    2,
    7,
    64,
    100,
    2**31 - 1,
    2**31,
    -(2**31),
    -(2**31) - 1,
    2**32 - 1,
    2**32,
    2**63 - 1,
    2**63,
    -(2**63),
    -(2**63) - 1,
    2**64 - 1,
    2**64,
    -(2**64),
    10**30,
    -(10**30),
    2**1000,
    sys.maxsize,
)

FLOAT_EDGES = (
    0.0,
    -0.0,
    0.5,
    1.0,
    -1.0,
    2.9,
    -2.9,
    0.3,
    0.6,
    0.8,
    1e-10,
    5e-324,
    sys.float_info.max,
    -sys.float_info.max,
    float(2**31),
    float(2**63),
    -float(2**63),
    float(2**64),
    1e300,
    math.inf,
    -math.inf,
    math.nan,
    -math.nan,
)

# Words the modules look for, so that drawn text meets their vocabularies.
WORDS = (
    "numpy",
    "np.",
    "ndarray",
    "array",
    "pandas",
    "pd.",
    "DataFrame",
    "groupby",
    "sklearn",
    "fit",
    "predict",
    "transform",
    "GridSearchCV",
    "RandomForest",
    "for",
    "while",
    "range",
    "sum",
    "lambda",
    "lock",
    "global",
    "@",
    "**",
    "+",
    "-",
    "/",
    "1e6",
    "1024",
    "mb",
    "benchmark",
    "worker",
    "node",
    "node0",
    "node12",
    "node²",
    "node٣",
    "online",
    "8.6",
    "7.5",
    "99999999999.0",
    " -7 .1",
    "١٢.3",
    "cpu",
    "cuda",
    "mixed",
    "linux",
    "win32",
    "darwin",
    " ",
    "\n",
    "\t",
    ".",
    "(",
    ")",
    "x",
    "É",
    "ß",
    "İ",
    "\x00",
    "\ud800",
    "\U0001f600",
)

STRING_METHODS = ("startswith", "isdigit", "lower", "split", "strip", "__eq__", "__ne__")


class Draw:
    """Values from one fuzz input."""

    def __init__(self, provider):
        self.fdp = provider
        # A calm operation draws only well-formed arguments, so that calls with
        # many parameters get past conversion often enough to reach their work.
        self.calm = False
        self.planted = False
        # How deep odd objects are being drawn inside odd objects: their special
        # methods answer with drawn values, which may be odd objects again.
        self.nesting = 0

    def next_operation(self) -> None:
        self.calm = self.flag()

    # ---- primitives -------------------------------------------------------------

    def left(self) -> int:
        return self.fdp.remaining_bytes()

    def below(self, n: int) -> int:
        return self.fdp.ConsumeIntInRange(0, n - 1) if n > 1 else 0

    def chance(self, one_in: int) -> bool:
        return self.below(one_in) == 0

    def pick(self, options):
        return options[self.below(len(options))]

    def flag(self) -> bool:
        return self.fdp.ConsumeBool()

    # ---- scalars --------------------------------------------------------------

    def integer(self) -> int:
        way = self.below(6)
        if way < 3:
            # An edge, or one past it on either side.
            return self.pick(INT_EDGES) + self.pick((0, 0, 0, 1, -1))
        if way == 3:
            return self.fdp.ConsumeIntInRange(-300, 300)
        if way == 4:
            return self.fdp.ConsumeInt(9)
        return self.fdp.ConsumeInt(17)

    def real(self) -> float:
        way = self.below(4)
        if way < 2:
            return self.pick(FLOAT_EDGES)
        if way == 2:
            return self.fdp.ConsumeFloatInRange(-2.0, 2.0)
        return self.fdp.ConsumeFloat()

    def wrong_value(self):
        """A value of a type that a special method should not return."""
        return self.pick(
            (
                None,
                "7",
                3.5,
                math.nan,
                True,
                FuzzInt(5),
                FuzzFloat(2.5),
                2**70,
                -(2**70),
                -1,
                [],
                (1, 2),
                b"1",
                object(),
                NotImplemented,
            )
        )

    def error(self) -> BaseException:
        if self.chance(24):
            return FuzzBaseError("planned base error")
        return FuzzError("planned")

    def behaviour(self, good) -> Behaviour:
        """A special method's plan: a good value (from ``good()``), a raise, or a wrong value."""
        way = self.below(17)
        if way < 8:
            return Behaviour("value", good())
        if way < 12:
            return Behaviour("raise", self.error())
        if way < 16:
            return Behaviour("value", self.wrong_value())
        # The cycle collector runs in the middle of a module's work.
        return Behaviour("effect", (gc.collect, Behaviour("value", good())))

    def good_for(self, dunder: str):
        """A drawer of plausible results of one special method."""
        return {
            "__int__": self.integer,
            "__index__": self.integer,
            "__float__": self.real,
            "__bool__": self.flag,
            "__len__": lambda: self.pick((0, 1, 2, 3, 6, 10, 2**31, 2**63 - 1, -1)),
            "__iter__": lambda: iter(self.entry_items()),
            "__eq__": lambda: self.pick((True, False, NotImplemented)),
            "__ne__": lambda: self.pick((True, False, NotImplemented)),
            "__lt__": self.flag,
            "__gt__": self.flag,
            "__le__": self.flag,
            "__ge__": self.flag,
            "__hash__": self.integer,
            "__getitem__": self.number,
            "__contains__": self.flag,
            "__mul__": self.number,
            "__mod__": self.number,
            "__add__": self.number,
            "__truediv__": self.number,
            "__sub__": self.number,
            "__format__": lambda: self.pick(("1.0", "", "nan%")),
            "__str__": lambda: self.pick(("odd", "", "\ud800")),
        }[dunder]

    def odd(self) -> Odd:
        self.nesting += 1
        try:
            plan = {}
            for _ in range(1 + self.below(4)):
                dunder = self.pick(DUNDERS)
                plan[dunder] = self.behaviour(self.good_for(dunder))
            return Odd(plan)
        finally:
            self.nesting -= 1

    def single(self):
        self.nesting += 1
        try:
            return self._single()
        finally:
            self.nesting -= 1

    def _single(self):
        cls = self.pick(SINGLE_METHOD_CLASSES)
        dunder = {
            "OnlyInt": "__int__",
            "OnlyIndex": "__index__",
            "OnlyFloat": "__float__",
            "OnlyBool": "__bool__",
            "OnlyLen": "__len__",
            "OnlyIter": "__iter__",
            "OnlyEq": "__eq__",
        }[cls.__name__]
        return cls(self.behaviour(self.good_for(dunder)))

    def calm_number(self):
        way = self.below(8)
        if way < 3:
            return self.fdp.ConsumeIntInRange(-20, 120)
        if way < 6:
            return (
                self.pick(FLOAT_EDGES[:11])
                if self.flag()
                else self.fdp.ConsumeFloatInRange(-2.0, 2.0)
            )
        if way == 6:
            return self.flag()
        return self.integer() if self.flag() else self.real()

    def number(self):
        """Mostly numbers, some number-like objects, now and then anything."""
        if self.calm or self.nesting > 2:
            return self.calm_number()
        way = self.below(16)
        if way < 5:
            return self.integer()
        if way < 10:
            return self.real()
        if way == 10:
            return self.flag()
        if way == 11:
            return self.pick((FuzzInt, FuzzFloat))(self.pick((0, 1, -1, 2**63, 3)))
        if way == 12:
            return self.pick(
                (
                    fractions.Fraction(7, 3),
                    fractions.Fraction(-1, 2**70),
                    decimal.Decimal("2.9"),
                    decimal.Decimal("NaN"),
                    decimal.Decimal("-Infinity"),
                    complex(1, 1),
                )
            )
        if way == 13:
            return self.single()
        if way == 14:
            return self.odd()
        return self.anything(depth=1)

    # ---- text -------------------------------------------------------------------

    def plain_text(self, max_words: int = 12) -> str:
        if self.chance(6):
            return self.fdp.ConsumeUnicodeNoSurrogates(self.below(40))
        if self.chance(16):
            return self.fdp.ConsumeUnicode(self.below(40))
        words = [self.pick(WORDS) for _ in range(self.below(max_words + 1))]
        joiner = self.pick(("", " ", "\n", ".", "_"))
        text = joiner.join(words)
        if self.chance(20):
            text = text * (1 + self.below(300))
        return text

    def text(self):
        """Mostly plain str; also None, str subclasses and other types."""
        if self.calm:
            return None if self.chance(16) else self.plain_text()
        way = self.below(12)
        if way < 8:
            return self.plain_text()
        if way == 8:
            return None
        if way == 9:
            return self.fuzz_str()
        if way == 10:
            return self.pick((b"numpy", bytearray(b"x"), 5, ["np."], self.odd()))
        return self.anything(depth=1)

    def fuzz_str(self) -> FuzzStr:
        plan = {}
        for _ in range(self.below(3)):
            name = self.pick(STRING_METHODS)
            plan[name] = self.behaviour(lambda: self.pick(("node0", True, False, [], ["a"], "")))
        return FuzzStr(self.plain_text(4), plan)

    # ---- containers -------------------------------------------------------------

    def entry_items(self):
        """Items an iterable entry yields: usually two, sometimes more or fewer."""
        size = self.pick((2, 2, 2, 0, 1, 3))
        return [self.number() for _ in range(size)]

    def entry(self):
        """One (timestamp, value) entry of a history, well formed or not."""
        if self.calm:
            return (self.calm_number(), self.calm_number())
        way = self.below(16)
        if way < 9:
            return (self.number(), self.number())
        if way == 9:
            return [self.number(), self.number()]
        if way == 10:
            return tuple(self.entry_items())
        if way == 11:
            return ShortIterator(
                self.entry_items(), self.pick((None, Behaviour("raise", FuzzError())))
            )
        if way == 12:
            return self.pick(("ab", "a", "", {1: 2, 3: 4}, {}, frozenset({1.0, 2.0}), b"xy"))
        if way == 13:
            return self.single()
        if way == 14:
            return FuzzList([self.number(), self.number()], self.list_plan())
        return self.anything(depth=1)

    def well_formed_entries(self, count: int):
        start = self.real() if self.chance(4) else 0.0
        step = self.pick((1.0, 0.5, -1.0, 0.0, 1e-300, 1e300))
        base = self.pick((1.0, 100.0, 0.0, -5.0, 1e308))
        return [
            (start + i * step, base + self.below(7) * self.pick((1.0, -1.0))) for i in range(count)
        ]

    def history(self):
        """A history list: well formed, sprinkled with bad entries, or not a list."""
        way = self.below(12)
        count = (
            self.pick((0, 2, 3, 4, 5, 6, 9, 10, 11, 30, 99, 100, 101))
            if self.flag()
            else self.below(12)
        )
        if self.calm:
            way = self.below(4)
        if way < 4:
            entries = self.well_formed_entries(count)
            for _ in range(self.below(3)):
                if entries:
                    entries[self.below(len(entries))] = self.entry()
            return entries
        if way < 8:
            return [self.entry() for _ in range(min(count, 24))]
        if way == 8:
            return None
        if way == 9:
            return FuzzList(self.well_formed_entries(count), self.list_plan())
        if way == 10:
            return tuple(self.well_formed_entries(count))
        return self.anything(depth=1)

    def list_plan(self) -> dict:
        plan = {}
        for _ in range(self.below(3)):
            name = self.pick(("__len__", "__getitem__", "__iter__"))
            plan[name] = (
                Behaviour("raise", self.error())
                if self.flag()
                else Behaviour("value", self.wrong_value())
            )
        return plan

    def odd_dict(self, keys, value_drawer):
        """A dict over ``keys`` that may miss some, hold odd keys or be a subclass."""
        items = {}
        for key in keys:
            if not self.chance(64 if self.calm else 8):
                items[key] = value_drawer()
        if self.calm:
            return items
        for _ in range(self.below(3) if self.chance(3) else 0):
            odd_key = self.pick(
                (
                    CollidingKey(self.pick(keys), self.behaviour(self.flag)),
                    1,
                    1.0,
                    None,
                    (1, 2),
                    frozenset(),
                    FuzzStr(self.pick(keys)),
                    self.pick(keys).upper(),
                )
            )
            items[odd_key] = value_drawer()
        if self.chance(6):
            plan = {}
            for _ in range(1 + self.below(2)):
                name = self.pick(("__getitem__", "__contains__", "get"))
                plan[name] = self.behaviour(value_drawer)
            items = FuzzDict(items, plan)
        for key in items:
            if isinstance(key, CollidingKey):
                key.armed = True
        return items

    def anything(self, depth: int = 0):
        """Any value at all: scalars, containers, odd objects, types, modules."""
        way = self.below(20)
        if way < 3:
            return self.integer()
        if way < 5:
            return self.real()
        if way == 5:
            return self.plain_text()
        if way == 6:
            return None
        if way == 7:
            return self.flag()
        if way == 8:
            return self.fuzz_str()
        if way == 9:
            return self.odd()
        if way == 10:
            return self.single()
        if way == 11:
            return self.pick((FuzzInt(self.integer()), FuzzFloat(self.real())))
        if way == 12:
            return self.pick((b"", b"\xff\xfe", bytearray(b"ab"), memoryview(b"x")))
        if way == 13:
            if self.flag():
                return Mortal(self.behaviour(lambda: None))
            return self.pick((object(), int, str, sys, Ellipsis, NotImplemented, len, range(3)))
        if depth >= 2:
            return self.integer()
        if way == 14:
            return [self.anything(depth + 1) for _ in range(self.below(5))]
        if way == 15:
            return FuzzList(
                [self.anything(depth + 1) for _ in range(self.below(4))], self.list_plan()
            )
        if way == 16:
            return tuple(self.anything(depth + 1) for _ in range(self.below(4)))
        if way == 17:
            return self.odd_dict(("a", "cpu_intensity", "x"), lambda: self.anything(depth + 1))
        if way == 18:
            key = self.pick((None, 1.0, -0.0, (1,), frozenset(), "k", FuzzStr("k"), math.nan))
            return {key: self.anything(depth + 1)}
        return self.pick((set(), frozenset({1, 2}), {None}, iter(()), (x for x in ())))

    # ---- containers changed while they are read ----------------------------------

    def effect_on(self, container):
        """A change to ``container`` (a list or a dict) for a Mutator to make."""
        if isinstance(container, dict):
            keys = list(container) or ["x"]
            return self.pick(
                (
                    container.clear,
                    lambda: container.pop(self.pick(keys), None),
                    lambda: container.__setitem__(self.pick(keys), self.number()),
                    lambda: container.update({f"k{i}": i for i in range(64)}),
                )
            )
        size = len(container)
        return self.pick(
            (
                container.clear,
                lambda: container.__delitem__(slice(self.below(size + 1), None)),
                lambda: container.__setitem__(self.below(size), None) if size else None,
                lambda: container.extend([(1.0, 2.0)] * 64),
                lambda: container.insert(0, (0.0, 0.0)),
                container.reverse,
            )
        )

    def plant_mutators(self, history):
        """Puts Mutators into some entries of ``history`` (a list) aimed at it or its entries.

        ``self.planted`` tells afterwards whether any was planted.
        """
        self.planted = False
        if type(history) is not list or not history or not self.chance(3):
            return history
        self.planted = True
        for _ in range(1 + self.below(2)):
            index = self.below(len(history))
            entry = history[index]
            mutator = Mutator(self.pick((1.0, 0.5, 100.0, -1.0)))
            if type(entry) is dict and entry and all(type(key) is str for key in entry):
                key = self.pick(list(entry))
                entry[key] = mutator
                mutator.effect = self.effect_on(self.pick((history, entry)))
            elif type(entry) in (tuple, list) and entry:
                items = list(entry)
                items[self.below(len(entry))] = mutator
                history[index] = type(entry)(items)
                target = history[index] if type(entry) is list else history
                mutator.effect = self.effect_on(self.pick((history, target)))
        return history
