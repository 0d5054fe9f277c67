"""The per-object locks, seen through a substituted `threading` module."""

import sys
import types

import pytest

from morvane.memory import quillet


class RecordingLock:
    """A context manager standing in for threading.Lock."""

    def __init__(self, log, fail_enter=False, fail_exit=False):
        self.log = log
        self.fail_enter = fail_enter
        self.fail_exit = fail_exit

    def __enter__(self):
        self.log.append("enter")
        if self.fail_enter:
            raise OSError("enter failed")

    def __exit__(self, kind, value, traceback):
        self.log.append(("exit", kind, type(value), type(traceback)))
        if self.fail_exit:
            raise OSError("exit failed")


class LockLog(list):
    """What the locks saw; `options` shape the locks made from now on."""

    def __init__(self):
        super().__init__()
        self.options = {}


@pytest.fixture
def lock_log(monkeypatch):
    """Makes new quillet objects take a RecordingLock logging into the returned log."""
    log = LockLog()
    monkeypatch.setattr(
        quillet,
        "threading",
        types.SimpleNamespace(Lock=lambda: RecordingLock(log, **log.options)),
    )
    return log


CLEAN_EXIT = ("exit", None, type(None), type(None))

# (make, call, value the call returns)
LOCKED_CALLS = [
    (lambda: quillet.AtomicPointer(1), lambda p: p.load(), 1),
    (lambda: quillet.AtomicPointer(1), lambda p: p.store(2), None),
    (lambda: quillet.AtomicPointer(1), lambda p: p.compare_and_swap(None, 2), False),
    (lambda: quillet.AtomicPointer(1), lambda p: p.get_version(), 0),
    (lambda: quillet.LockFreeStack(), lambda s: s.push(1), None),
    (lambda: quillet.LockFreeStack(), lambda s: s.pop(), None),
    (lambda: quillet.LockFreeStack(), lambda s: s.is_empty(), True),
    (lambda: quillet.LockFreeStatistics(), lambda s: s.reset(), None),
]


@pytest.mark.parametrize("make, call, result", LOCKED_CALLS)
def test_each_locked_step_enters_and_leaves_the_lock_once(lock_log, make, call, result):
    receiver = make()
    assert call(receiver) == result
    assert lock_log == ["enter", CLEAN_EXIT]


@pytest.mark.parametrize(
    "make, call",
    [
        (lambda: quillet.LockFreeStack(), lambda s: s.size()),
        (lambda: quillet.LockFreeStatistics(), lambda s: s.record_allocation(8)),
        (lambda: quillet.LockFreeStatistics(), lambda s: s.record_deallocation(8)),
        (lambda: quillet.LockFreeStatistics(), lambda s: s.get_snapshot()),
    ],
)
def test_lock_free_paths_take_no_lock(lock_log, make, call):
    call(make())
    assert lock_log == []


def test_reset_hands_the_failure_to_exit_and_propagates_it(lock_log):
    stats = quillet.LockFreeStatistics()
    del stats.bytes_reserved
    with pytest.raises(AttributeError):
        stats.reset()
    assert lock_log[0] == "enter"
    assert lock_log[1][:3] == ("exit", AttributeError, AttributeError)


def test_exit_failing_after_the_body_failed_chains_the_body_failure(lock_log):
    # As a Python `with` block does: __exit__ runs while the body's exception
    # is being handled, so its own exception carries the body's as __context__.
    lock_log.options["fail_exit"] = True
    stats = quillet.LockFreeStatistics()
    del stats.bytes_reserved
    with pytest.raises(OSError, match="exit failed") as caught:
        stats.reset()
    assert isinstance(caught.value.__context__, AttributeError)
    assert sys.exc_info() == (None, None, None)


@pytest.mark.parametrize(
    "cls", [quillet.AtomicPointer, quillet.LockFreeStack, quillet.LockFreeStatistics]
)
def test_failing_lock_creation_fails_the_constructor(monkeypatch, cls):
    def broken():
        raise RuntimeError("no locks today")

    monkeypatch.setattr(quillet, "threading", types.SimpleNamespace(Lock=broken))
    with pytest.raises(RuntimeError, match="no locks today"):
        cls()


def test_failing_enter_leaves_the_pointer_and_references_unchanged(lock_log):
    held, offered = object(), object()
    lock_log.options["fail_enter"] = True
    pointer = quillet.AtomicPointer(held)
    before = sys.getrefcount(held), sys.getrefcount(offered)
    for call in (
        lambda: pointer.store(offered),
        lambda: pointer.compare_and_swap(held, offered),
        lambda: pointer.load(),
        lambda: pointer.get_version(),
    ):
        with pytest.raises(OSError, match="enter failed"):
            call()
    assert (sys.getrefcount(held), sys.getrefcount(offered)) == before


def test_failing_enter_frees_the_new_stack_node(lock_log):
    lock_log.options["fail_enter"] = True
    stack = quillet.LockFreeStack()
    item = object()
    before = sys.getrefcount(item)
    with pytest.raises(OSError, match="enter failed"):
        stack.push(item)
    assert sys.getrefcount(item) == before
    assert stack.size() == 0


def test_failing_exit_keeps_pushed_items_and_releases_popped_ones(lock_log):
    lock_log.options["fail_exit"] = True
    stack = quillet.LockFreeStack()
    item = object()
    before = sys.getrefcount(item)
    with pytest.raises(OSError, match="exit failed"):
        stack.push(item)
    assert stack.size() == 1 and sys.getrefcount(item) == before + 1
    with pytest.raises(OSError, match="exit failed"):
        stack.pop()
    assert stack.size() == 0 and sys.getrefcount(item) == before


def test_failing_exit_after_a_store_releases_the_old_object(lock_log):
    lock_log.options["fail_exit"] = True
    old, new = object(), object()
    pointer = quillet.AtomicPointer(old)
    before = sys.getrefcount(old)
    with pytest.raises(OSError, match="exit failed"):
        pointer.store(new)
    assert sys.getrefcount(old) == before - 1
    with pytest.raises(OSError, match="exit failed"):
        assert pointer.load() is new
