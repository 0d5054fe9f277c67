"""Fuzz operations on the native function objects themselves.

Every function and method of a module is a native function object: its attributes
are read, its __annotations__ replaced and deleted, it is bound to odd receivers,
and methods are called through the class with a receiver of the wrong type.
"""

from __future__ import annotations

import inspect

from calls import expect

ATTRIBUTES = (
    "__name__",
    "__qualname__",
    "__module__",
    "__doc__",
    "__defaults__",
    "__annotations__",
    "__signature__",
    "__vectorcalloffset__",
)


def native_functions(module):
    """(label, function, owner type or None) for every native function of ``module``."""
    found = []
    for name, value in vars(module).items():
        if type(value).__name__ == "native_function":
            found.append((f"{module.__name__}.{name}", value, None))
        elif isinstance(value, type) and value.__module__ == module.__name__:
            for attribute, member in vars(value).items():
                function = member.__func__ if isinstance(member, staticmethod) else member
                if type(function).__name__ == "native_function":
                    found.append((f"{value.__name__}.{attribute}", function, value))
    return found


def operations_for(module):
    functions = native_functions(module)

    def function_operation(session):
        draw = session.draw
        label, function, owner = draw.pick(functions)
        way = draw.below(6)
        if way == 0:
            name = draw.pick(ATTRIBUTES)
            session.call_exact(f"{label}.{name}", getattr, [function, name])
        elif way == 1:
            value = draw.pick(({}, {"x": "int"}, None, draw.anything(depth=1)))
            ok, _ = session.call_exact(
                f"{label}.__annotations__ =", setattr, [function, "__annotations__", value]
            )
            if ok:
                expect(function.__annotations__ is value, label, "annotations not kept")
        elif way == 2:
            session.call_exact(
                f"del {label}.__annotations__", delattr, [function, "__annotations__"]
            )
            expect(type(function.__annotations__) is dict, label, "annotations not rebuilt")
        elif way == 3:
            ok, bound = session.call_exact(
                f"{label}.__get__",
                function.__get__,
                [draw.anything(depth=1), draw.anything(depth=1)],
            )
            if ok:
                # Never without arguments: sondrel's probes would then really run.
                args = [draw.anything(depth=1) for _ in range(1 + draw.below(2))]
                session.call_exact(f"bound {label}", bound, args)
        elif way == 4:
            receiver = draw.anything(depth=1)
            session.call_exact(
                f"{label} on {type(receiver).__name__}",
                function,
                [receiver, *[draw.number() for _ in range(draw.below(3))]],
            )
        else:
            session.call_exact(f"signature of {label}", inspect.signature, [function])
            session.call_exact(f"repr of {label}", repr, [function])

    return (function_operation,)
