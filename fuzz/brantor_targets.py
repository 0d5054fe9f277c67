"""Fuzz operations for morvane.memory.brantor: FastRedBlackTree.

Trees are built plain, subclassed (with planned _sanitize_size and size), and with
stand-ins for the module's threading, time and AtomicCounter. A plain tree is
followed by a model (size -> blocks in group order) and every result is checked
against it; a tree whose lock is a stand-in also meets blocks whose equality calls
back into the tree.
"""

from __future__ import annotations

import gc
import pickle

from calls import expect
from oddities import Behaviour, Owned
from stand_ins import FakeLock, fake_clock, fake_counter_class, fake_threading, swapped

from morvane.memory import brantor

POOL_LIMIT = 3
STATS_KEYS = [
    "total_blocks",
    "total_insertions",
    "total_deletions",
    "total_searches",
    "bucket_hits",
    "tree_hits",
    "operation_count",
]
READOUT_KEYS = ["node_count", "height", "sampled_operations", "is_valid"]
# `del tree.read_lock_acquisitions` is refused with NotImplementedError by design.
DELETE_ATTRIBUTE_ERRORS = (NotImplementedError,)


class Tracked:
    """A tree with its model: size -> blocks in group order (None: not followed)."""

    def __init__(self, tree, model):
        self.tree = tree
        self.model = model
        # Only a stand-in lock lets a block call back into its tree: a real one
        # would deadlock, which is the caller's fault, not the tree's.
        self.reentrant = isinstance(tree.get_write_lock(), FakeLock)


class Reentrant:
    """A block whose equality runs an operation on a tree before it answers."""

    def __init__(self, tree, operation, answer: Behaviour):
        self.tree = tree
        self.operation = operation
        self.answer = answer

    def __eq__(self, other):
        self.operation(self.tree)
        return self.answer.act()

    __hash__ = object.__hash__

    def __repr__(self):
        return f"Reentrant({self.answer!r})"


def trees(session) -> list:
    return session.state.setdefault("brantor", [])


def size_argument(draw):
    if draw.calm or draw.below(3):
        return (
            draw.pick((0, 1, 8, 64, 100, 128, 256, 2**64 - 1, 2**63, 2**32, 7, 63, 65))
            if draw.flag()
            else draw.fdp.ConsumeIntInRange(0, 300)
        )
    return draw.number()


def block(session, tracked):
    draw = session.draw
    if tracked.reentrant and draw.chance(4):
        operation = draw.pick(
            (
                lambda tree: tree.insert(8, None),
                lambda tree: tree.clear(),
                lambda tree: tree.remove_ge(0),
                lambda tree: tree.find_all_exact(8),
                lambda tree: tree.delete(8, None),
            )
        )
        return Reentrant(tracked.tree, operation, draw.behaviour(draw.flag))
    if draw.chance(8):
        return Owned(tracked.tree)  # a cycle through the tree; collects while compared
    if draw.chance(3):
        return draw.odd()
    return draw.anything(depth=1)


def subclass(draw):
    namespace = {}
    if draw.flag():
        sanitize = Behaviour("default") if draw.flag() else draw.behaviour(draw.number)
        namespace["_sanitize_size"] = staticmethod(
            lambda size: sanitize.act(lambda: brantor.FastRedBlackTree._sanitize_size(size))
        )
    if draw.flag():
        size = Behaviour("default") if draw.flag() else draw.behaviour(draw.number)
        namespace["size"] = lambda self: size.act(lambda: brantor.FastRedBlackTree.size(self))
    return type("FuzzedTree", (brantor.FastRedBlackTree,), namespace)


def tampering(session):
    """Stand-ins for some of the module globals a tree reads, for one call."""
    draw = session.draw
    swaps = []
    if draw.chance(6):
        swaps.append(swapped(brantor, "threading", fake_threading(draw)))
    if draw.chance(6):
        swaps.append(swapped(brantor, "time", fake_clock(draw, "perf_counter_ns")))
    if draw.chance(8):
        swaps.append(swapped(brantor, "AtomicCounter", fake_counter_class(draw)))
    if draw.chance(10):
        swaps.append(swapped(brantor, "ATOMIC_AVAILABLE", draw.anything(depth=1)))
    return swaps


def call_tampered(session, swaps, label, function, names=(), values=(), extra=()):
    for swap in swaps:
        swap.__enter__()
    try:
        return session.call(label, function, names, values, extra)
    finally:
        for swap in reversed(swaps):
            swap.__exit__()


def new_tree(session):
    draw = session.draw
    cls = subclass(draw) if draw.chance(4) else brantor.FastRedBlackTree
    values = (
        [draw.pick((100, 1, 0, 3, 2**32 - 1)) if draw.flag() else draw.number()]
        if draw.flag()
        else []
    )
    swaps = tampering(session)
    ok, tree = call_tampered(session, swaps, "FastRedBlackTree()", cls, ("sample_rate",), values)
    if not ok:
        return
    followed = cls is brantor.FastRedBlackTree and not swaps and not session.mangled
    pool = trees(session)
    if len(pool) >= POOL_LIMIT:
        pool.pop(0)
    pool.append(Tracked(tree, {} if followed else None))


def key_of(size):
    """The native key a plain tree takes from ``size``; None for a negative size."""
    key = size if type(size) is int else int(size)
    return key if key >= 0 else None


def best_fit_key(model, key):
    fits = [size for size in model if size >= key]
    return min(fits) if fits else None


def resync(tracked):
    """Takes the model from the tree again after a failure that may have changed it."""
    try:
        tree = tracked.tree
        tracked.model = {size: tree.find_all_exact(size) for size in tree.get_size_distribution()}
    except Exception:  # noqa: BLE001 - the tree may be unusable now; stop following it
        tracked.model = None


def tree_operation(session):
    draw = session.draw
    pool = trees(session)
    if not pool or draw.chance(10):
        new_tree(session)
    if not pool:
        return
    tracked = draw.pick(pool)
    tree, model = tracked.tree, tracked.model
    swaps = tampering(session) if model is None or draw.chance(4) else []
    name = draw.pick(
        (
            "insert",
            "insert",
            "insert",
            "delete",
            "find_best_fit",
            "find_all_exact",
            "remove_ge",
            "remove_ge",
            "clear",
            "size",
            "get_stats",
            "get_size_distribution",
            "reset_circuit_breaker",
            "get_statistics",
            "get_write_lock",
            "len",
            "bool",
            "repr",
        )
    )
    label = f"FastRedBlackTree.{name}"
    if name in ("len", "bool", "repr"):
        # Through size() for a subclass, which may answer anything.
        session.call_exact(
            f"{name}(FastRedBlackTree)", {"len": len, "bool": bool, "repr": repr}[name], [tree]
        )
        return
    method = getattr(tree, name)
    if name in ("insert", "delete"):
        if name == "delete" and model and draw.below(3):
            size = draw.pick(tuple(model))
            stored = model[size]
            item = draw.pick(stored) if stored and draw.flag() else block(session, tracked)
        else:
            size, item = size_argument(draw), block(session, tracked)
        values = [size, item]
        ok, result = call_tampered(session, swaps, label, method, ("size", "block"), values)
    elif name == "find_best_fit":
        values = [size_argument(draw)] + ([draw.number()] if draw.flag() else [])
        ok, result = call_tampered(session, swaps, label, method, ("size", "alignment"), values)
    elif name in ("find_all_exact", "remove_ge"):
        values = [size_argument(draw)]
        ok, result = call_tampered(session, swaps, label, method, ("size",), values)
    else:
        values = []
        ok, result = call_tampered(session, swaps, label, method)
    if model is None:
        return
    if session.mangled:
        resync(tracked)
        return
    if not ok:
        if name in ("insert", "delete", "remove_ge", "clear"):
            resync(tracked)
        return
    follow(tracked, name, values, result, label)


def follow(tracked, name, values, result, label):
    """Checks a successful operation's result against the model and updates the model."""
    model = tracked.model
    key = key_of(values[0]) if values else None
    if name == "insert":
        expect(result is True, label, f"returned {result!r}")
        group = model.setdefault(key, [])
        group.insert(1, values[1])
    elif name == "delete":
        group = model.get(key, []) if key is not None else []
        try:
            index = next((i for i, stored in enumerate(group) if stored == values[1]), None)
        except Exception:  # noqa: BLE001 - the block's comparison failed now but not in the tree
            resync(tracked)
            return
        expect(result is (index is not None), label, f"returned {result!r}, model index {index}")
        if index is not None:
            del group[index]
            if not group:
                del model[key]
    elif name == "find_best_fit":
        fit = best_fit_key(model, key) if key is not None else None
        expected = model[fit][0] if fit is not None else None
        expect(result is expected, label, f"{result!r} is not {expected!r}")
    elif name == "find_all_exact":
        expected = model.get(key, []) if key is not None else []
        expect(
            type(result) is list and len(result) == len(expected),
            label,
            f"{result!r} != {expected!r}",
        )
        expect(
            all(a is b for a, b in zip(result, expected, strict=True)),
            label,
            f"{result!r} != {expected!r}",
        )
    elif name == "remove_ge":
        fit = best_fit_key(model, key) if key is not None else None
        if fit is None:
            expect(result == (None, None), label, f"returned {result!r}")
        else:
            expected = model[fit].pop(0)
            if not model[fit]:
                del model[fit]
            expect(
                result[0] == fit and result[1] is expected,
                label,
                f"{result!r} != ({fit}, {expected!r})",
            )
    elif name == "clear":
        model.clear()
    elif name == "get_stats":
        expect(
            list(result)
            in (STATS_KEYS + READOUT_KEYS, STATS_KEYS + ["circuit_breaker_trips"] + READOUT_KEYS),
            label,
            f"keys {list(result)}",
        )
        count = sum(len(group) for group in model.values())
        expect(
            result["node_count"] == count == result["total_blocks"],
            label,
            f"{result!r} with {count} blocks",
        )
    elif name == "get_size_distribution":
        expected = {size: len(group) for size, group in model.items()}
        expect(result == expected, label, f"{result!r} != {expected!r}")
    count = sum(len(group) for group in model.values())
    tree = tracked.tree
    expect(
        tree.size() == len(tree) == count and bool(tree) is (count > 0),
        label,
        f"size {tree.size()} with {count} blocks",
    )
    expect(repr(tree) == f"FastRedBlackTree(blocks={count}, native=True)", label, repr(tree))


def attribute_operation(session):
    draw = session.draw
    pool = trees(session)
    if not pool:
        return
    tree = draw.pick(pool).tree
    way = draw.below(5)
    if way == 0:
        session.call_exact(
            "del read_lock_acquisitions",
            delattr,
            [tree, "read_lock_acquisitions"],
            extra=DELETE_ATTRIBUTE_ERRORS,
        )
    elif way == 1:
        value = draw.number()
        ok, _ = session.call_exact(
            "read_lock_acquisitions =", setattr, [tree, "read_lock_acquisitions", value]
        )
        if ok and isinstance(value, int):
            expect(
                tree.read_lock_acquisitions == value,
                "read_lock_acquisitions",
                f"{tree.read_lock_acquisitions} != {value}",
            )
    elif way == 2:
        ok, result = session.call_exact(
            "read_lock_acquisitions", getattr, [tree, "read_lock_acquisitions"]
        )
        if ok:
            expect(
                type(result) is int and 0 <= result < 2**64, "read_lock_acquisitions", repr(result)
            )
    elif way == 3:
        session.call(
            "FastRedBlackTree._sanitize_size",
            brantor.FastRedBlackTree._sanitize_size,
            ("size",),
            [draw.number()],
        )
    else:
        session.call_exact("pickle FastRedBlackTree", pickle.dumps, [tree])


def bulk_operation(session):
    """Many inserts, then many removals, on a followed tree: deep trees and long chains."""
    draw = session.draw
    followed = [tracked for tracked in trees(session) if tracked.model is not None]
    if not followed:
        return
    tracked = draw.pick(followed)
    tree, model = tracked.tree, tracked.model
    top = draw.pick((8, 64, 1000, 2**64 - 1))

    def run(label, function, *args):
        # A followed tree may have stand-in counters since a clear(); they may fail.
        ok, result = session.call_exact(label, function, args)
        if not ok:
            resync(tracked)
        return ok, result

    for size in draw.fdp.ConsumeIntListInRange(draw.below(300), 0, top):
        item = object()
        if not run("bulk insert", tree.insert, size, item)[0]:
            return
        model.setdefault(size, []).insert(1, item)
    for size in draw.fdp.ConsumeIntListInRange(draw.below(300), 0, top):
        if draw.flag():
            fit = best_fit_key(model, size)
            ok, result = run("bulk remove_ge", tree.remove_ge, size)
            if not ok:
                return
            expected = (fit, model[fit].pop(0)) if fit is not None else (None, None)
            if fit is not None and not model[fit]:
                del model[fit]
            expect(
                result[0] == expected[0] and result[1] is expected[1], "remove_ge", f"{result!r}"
            )
        elif size in model and all(type(stored) is object for stored in model[size]):
            # Only bare objects: their comparisons cannot fail or lie.
            group = model[size]
            item = group.pop(draw.below(len(group)))
            if not group:
                del model[size]
            ok, result = run("bulk delete", tree.delete, size, item)
            if not ok:
                return
            expect(result is True, "delete", f"size {size}")
    count = sum(len(group) for group in model.values())
    expect(len(tree) == count, "bulk", f"{len(tree)} blocks, model {count}")
    ok, stats = run("bulk get_stats", tree.get_stats)
    # A red-black tree over n distinct sizes is at most 2*log2(n+1) high; removals of
    # black leaves are rebalanced too, so the bound holds after deletions as well.
    if ok:
        height = stats["height"]
        expect(
            height <= 2 * (len(model) + 1).bit_length(), "height", f"{height}, {len(model)} sizes"
        )


def drop_and_collect(session):
    draw = session.draw
    pool = trees(session)
    if pool:
        pool.pop(draw.below(len(pool)))
    if draw.chance(3):
        gc.collect()


def finish(session):
    """Checks every followed tree in full, then drops them all."""
    for tracked in trees(session):
        model = tracked.model
        tree = tracked.tree
        if model is None:
            # Not followed (stand-ins, reentrant blocks): the counts must still agree.
            ok, distribution = session.call_exact("finish", tree.get_size_distribution)
            if ok and type(tree) is brantor.FastRedBlackTree:
                total = sum(distribution.values())
                expect(total == tree.size(), "finish", f"{total} in groups, size {tree.size()}")
            continue
        distribution = tree.get_size_distribution()
        expected = {size: len(group) for size, group in model.items()}
        expect(distribution == expected, "finish", f"distribution {distribution!r} != {expected!r}")
        for size, group in model.items():
            stored = tree.find_all_exact(size)
            expect(
                len(stored) == len(group)
                and all(a is b for a, b in zip(stored, group, strict=True)),
                "finish",
                f"size {size}: {stored!r} != {group!r}",
            )
    session.state.pop("brantor", None)
    session.check_unraisable("brantor teardown")


OPERATIONS = (
    tree_operation,
    tree_operation,
    tree_operation,
    tree_operation,
    tree_operation,
    tree_operation,
    attribute_operation,
    bulk_operation,
    drop_and_collect,
)
