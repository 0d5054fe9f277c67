import gc
import subprocess
import sys
import textwrap

import pytest

from morvane.memory import quillet

P = quillet.AtomicPointer
S = quillet.LockFreeStack


class Item:
    """A fresh object whose reference count only the test changes."""


@pytest.fixture
def item():
    return Item()


@pytest.fixture
def refs():
    """refs(obj) gives obj's reference count, minus the call's own reference."""
    return lambda obj: sys.getrefcount(obj) - 1


# ---- AtomicPointer ---------------------------------------------------------


@pytest.mark.parametrize("make", [lambda: P(), lambda: P(None), lambda: P(initial_value=None)])
def test_pointer_starts_empty(make):
    pointer = make()
    assert pointer.load() is None
    assert pointer.get_version() == 0


def test_pointer_writes_and_versions(item):
    other = Item()
    pointer = P(item)
    assert (pointer.load(), pointer.get_version()) == (item, 0)
    pointer.store(other)
    assert (pointer.load(), pointer.get_version()) == (other, 1)
    pointer.store(None)
    assert (pointer.load(), pointer.get_version()) == (None, 2)
    pointer.store(None)  # every store counts, even into an empty slot
    pointer.store(value=other)
    pointer.store(other)  # and when it stores the object already held
    assert (pointer.load(), pointer.get_version()) == (other, 5)


# (initial, expected, new, swapped, value left) with named objects
CAS_CASES = [
    ("empty", None, "x", True, "x"),
    ("a", None, "x", False, "a"),
    ("a", "a", "x", True, "x"),
    ("a", "a", None, True, None),
    ("a", "a", "a", True, "a"),
    ("a", "b", "x", False, "a"),
    ("empty", "a", "x", False, None),
    ("empty", None, None, True, None),
]


@pytest.mark.parametrize("initial, expected, new, swapped, left", CAS_CASES)
def test_pointer_compare_and_swap_by_identity(initial, expected, new, swapped, left):
    objects = {"a": Item(), "b": Item(), "x": Item(), None: None}
    pointer = P(None if initial == "empty" else objects[initial])
    assert pointer.compare_and_swap(objects[expected], objects[new]) is swapped
    assert pointer.load() is objects[left]
    assert pointer.get_version() == (1 if swapped else 0)


def test_pointer_equal_but_different_object_does_not_match():
    stored, replacement = [1, 2], object()
    pointer = P(stored)
    assert pointer.compare_and_swap([1, 2], replacement) is False
    assert pointer.get_version() == 0
    assert pointer.compare_and_swap(expected=stored, new_value=replacement) is True
    assert (pointer.load(), pointer.get_version()) == (replacement, 1)


POINTER_STEPS = [
    ("holds the initial value", lambda p, x, y: None, 1, 0),
    ("load", lambda p, x, y: p.load(), 1, 0),
    ("store replaces", lambda p, x, y: p.store(y), 0, 1),
    ("store same", lambda p, x, y: p.store(x), 1, 0),
    ("store None", lambda p, x, y: p.store(None), 0, 0),
    ("swap succeeds", lambda p, x, y: p.compare_and_swap(x, y), 0, 1),
    ("swap fails", lambda p, x, y: p.compare_and_swap(y, y), 1, 0),
    ("swap to None", lambda p, x, y: p.compare_and_swap(x, None), 0, 0),
    ("swap fails often", lambda p, x, y: [p.compare_and_swap(None, y) for _ in range(5)], 1, 0),
]


@pytest.mark.parametrize(
    "step, holds_x, holds_y",
    [row[1:] for row in POINTER_STEPS],
    ids=[row[0] for row in POINTER_STEPS],
)
def test_pointer_releases_each_object_exactly_once(refs, step, holds_x, holds_y):
    x, y = Item(), Item()
    base_x, base_y = refs(x), refs(y)
    pointer = P(x)
    assert refs(x) == base_x + 1
    step(pointer, x, y)
    assert (refs(x) - base_x, refs(y) - base_y) == (holds_x, holds_y)
    del pointer
    assert (refs(x), refs(y)) == (base_x, base_y)


def test_pointer_finalisers_run_after_the_lock_is_left():
    # A finaliser that uses the same pointer would deadlock if the pointer
    # released the old object while holding its (non re-entrant) lock.
    script = """
        from morvane.memory import quillet

        class Reentrant:
            def __init__(self, pointer):
                self.pointer = pointer
            def __del__(self):
                seen.append((self.pointer.load(), self.pointer.get_version()))

        seen = []
        pointer = quillet.AtomicPointer()
        pointer.store(Reentrant(pointer))
        pointer.store("second")
        current = Reentrant(pointer)
        pointer.store(current)
        del current
        pointer.compare_and_swap(pointer.load(), "third")
        print(seen)
    """
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[('second', 2), ('third', 4)]"


def test_pointer_compare_and_swap_from_eight_threads(threaded):
    pointer = P(0)
    rounds = 5_000

    def work(_):
        for _ in range(rounds):
            while True:
                seen = pointer.load()
                if pointer.compare_and_swap(seen, seen + 1):
                    break

    threaded(work, 8)
    assert pointer.load() == 8 * rounds
    assert pointer.get_version() == 8 * rounds


# ---- LockFreeStack ---------------------------------------------------------


@pytest.fixture
def stack():
    return S()


def test_empty_stack(stack):
    assert stack.pop() is None
    assert stack.is_empty() is True
    assert stack.size() == 0
    assert stack.pop() is None
    assert stack.size() == 0


def test_stack_is_last_in_first_out(stack):
    for value in (1, 2, 3):
        stack.push(value)
    assert stack.size() == 3 and stack.is_empty() is False
    assert [stack.pop() for _ in range(4)] == [3, 2, 1, None]
    assert stack.size() == 0 and stack.is_empty() is True


def test_stack_holds_none_as_an_item(stack):
    stack.push(item=None)
    assert stack.size() == 1 and not stack.is_empty()
    assert stack.pop() is None
    assert stack.size() == 0 and stack.is_empty()


def test_stack_keeps_identity(stack, item):
    stack.push(item)
    stack.push(item)
    assert stack.pop() is item and stack.pop() is item


def test_stack_reference_counts(refs, stack, item):
    base = refs(item)
    for count in range(1, 4):
        stack.push(item)
        assert refs(item) == base + count
    popped = stack.pop()
    assert refs(item) == base + 3  # two nodes and the popped reference
    del popped
    assert refs(item) == base + 2
    assert stack.pop() is item
    assert refs(item) == base + 1


def test_destroying_a_stack_releases_each_item_once(refs):
    items = [Item() for _ in range(5)]
    bases = [refs(item) for item in items]
    stack = S()
    for pushed in items + items[:2]:
        stack.push(pushed)
    del stack, pushed
    assert [refs(item) for item in items] == bases


def test_destroying_a_deep_stack():
    stack = S()
    for value in range(200_000):
        stack.push(value)
    del stack
    gc.collect()


def test_destruction_keeps_a_pending_exception():
    # Items released during unwinding must not clobber the exception in flight.
    class Noisy:
        def __del__(self):
            try:
                raise KeyError("inside a finaliser")
            except KeyError:
                pass

    def fail_with_a_stack():
        stack = S()
        pointer = P(Noisy())
        stack.push(Noisy())
        del stack, pointer
        raise ValueError("outer")

    with pytest.raises(ValueError, match="outer"):
        fail_with_a_stack()


def test_push_without_memory_raises_and_leaves_the_stack():
    script = """
        import sys, _testcapi
        from morvane.memory import quillet

        stack = quillet.LockFreeStack()
        stack.push(1)
        item = object()
        before = sys.getrefcount(item)
        push = stack.push
        try:
            _testcapi.set_nomemory(0, 1)  # the next allocation fails
            push(item)
        except MemoryError as error:
            _testcapi.remove_mem_hooks()
            print(error)
        else:
            _testcapi.remove_mem_hooks()
            print("pushed")
        print(stack.size(), sys.getrefcount(item) - before, stack.pop(), stack.pop())
    """
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["Failed to allocate stack node", "1 0 1 None"]


def test_push_and_pop_from_eight_threads_lose_and_duplicate_nothing(threaded, stack):
    per_thread = 5_000

    def work(index):
        popped = []
        for number in range(per_thread):
            stack.push((index, number))
            if number % 3 == 0:
                item = stack.pop()
                if item is not None:
                    popped.append(item)
        return popped

    popped = [item for items in threaded(work, 8) for item in items]
    while not stack.is_empty():
        popped.append(stack.pop())
    assert stack.size() == 0
    assert len(popped) == 8 * per_thread
    assert set(popped) == {(i, n) for i in range(8) for n in range(per_thread)}


def test_size_never_waits_for_the_lock(threaded, stack):
    # size() is read while pushes and pops run; it stays within bounds.
    def work(index):
        if index == 0:
            return [stack.size() for _ in range(20_000)]
        for number in range(5_000):
            stack.push(number)
        for _ in range(5_000):
            stack.pop()
        return []

    sizes = threaded(work, 4)[0]
    assert all(0 <= size <= 15_000 for size in sizes)
    assert stack.size() == 0
