"""quillet's thread-safe classes under many threads doing mixed operations."""

import itertools
import os
import subprocess
import sys
import threading
import time

import pytest

from morvane.memory import quillet

THREADS = 8


def test_counter_increments_hand_out_every_value_once(run_threads):
    counter = quillet.AtomicCounter()
    per_thread = 2000

    def worker(index):
        return [counter.increment() for _ in range(per_thread)]

    results = run_threads(*[worker] * THREADS)
    for seen in results:
        assert seen == sorted(seen)  # each thread sees its own increments in order
    handed_out = sorted(value for seen in results for value in seen)
    assert handed_out == list(range(1, THREADS * per_thread + 1))
    assert counter.load() == THREADS * per_thread


def test_counter_and_wrapper_mixed_operations_end_at_the_exact_sum(run_threads):
    counter = quillet.AtomicCounter(-(2**40))
    wrapper = quillet.AtomicCounterWrapper(2**40)
    rounds = 500

    def cas_add(target, delta):
        while True:
            old = target.load()
            if target.compare_and_swap(old, old + delta):
                return

    def worker(index):
        delta = index + 1
        for step in range(rounds):
            for target in (counter, wrapper):
                target.increment(delta)
                target.decrement(delta * 2)
                target.fetch_and_add(delta * 3)
                cas_add(target, -delta)
                if step % 50 == 0:
                    target.load()
        return delta

    deltas = run_threads(*[worker] * THREADS)
    net = rounds * sum(deltas)  # +d -2d +3d -d per round
    assert counter.load() == -(2**40) + net
    assert wrapper.load() == 2**40 + net


def test_pointer_swaps_replace_each_object_at_most_once(run_threads):
    first = object()
    pointer = quillet.AtomicPointer(first)
    attempts = 1500
    installed = [[] for _ in range(THREADS)]  # kept alive: identities stay unique
    replaced = [[] for _ in range(THREADS)]

    def worker(index):
        stores = 0
        for step in range(attempts):
            current = pointer.load()
            fresh = object()
            installed[index].append(fresh)
            if step % 100 == 99:
                pointer.store(fresh)
                stores += 1
            elif pointer.compare_and_swap(current, fresh):
                replaced[index].append(current)
            pointer.get_version()
        return stores

    stores = sum(run_threads(*[worker] * THREADS))
    swaps = [obj for objects in replaced for obj in objects]
    assert len({id(obj) for obj in swaps}) == len(swaps)
    assert pointer.get_version() == stores + len(swaps)
    final = pointer.load()
    assert final is first or any(final is obj for objects in installed for obj in objects)


def test_pointer_releases_every_object_under_contention(run_threads):
    shared = [object() for _ in range(4)]
    before = [sys.getrefcount(obj) for obj in shared]
    pointer = quillet.AtomicPointer()

    def worker(index):
        for step in range(2000):
            mine, other = shared[index % 4], shared[(index + step) % 4]
            if step % 3 == 0:
                pointer.store(mine)
            else:
                pointer.compare_and_swap(other, mine)
            pointer.load()

    run_threads(*[worker] * THREADS)
    pointer.store(None)
    assert [sys.getrefcount(obj) for obj in shared] == before


def test_stack_as_a_work_queue_delivers_every_item_once(run_threads):
    stack = quillet.LockFreeStack()
    producers, consumers, per_producer = 4, 4, 3000
    total = producers * per_producer
    taken = [0]
    taken_lock = threading.Lock()
    deadline = time.monotonic() + 60
    sizes_seen = []

    def produce(index):
        for number in range(per_producer):
            stack.push((index, number))
        return []

    def consume(index):
        mine = []
        while time.monotonic() < deadline:
            item = stack.pop()
            if item is not None:
                mine.append(item)
                with taken_lock:
                    taken[0] += 1
                continue
            sizes_seen.append(stack.size())
            with taken_lock:
                if taken[0] >= total:
                    break
            time.sleep(0)
        return mine

    results = run_threads(*[produce] * producers, *[consume] * consumers)
    delivered = sorted(item for items in results for item in items)
    assert delivered == [(p, n) for p in range(producers) for n in range(per_producer)]
    assert stack.pop() is None and stack.is_empty() and stack.size() == 0
    assert all(0 <= size <= total for size in sizes_seen)


def test_statistics_totals_exact_and_peaks_bounded(run_threads):
    stats = quillet.LockFreeStatistics()
    per_thread = 400
    done = threading.Event()

    def record(index):
        size = (index + 1) * 64
        for number in range(per_thread):
            stats.record_allocation(size, number % 2 == 0, padding=index, time_ns=10)
        for _ in range(per_thread):
            stats.record_deallocation(size, time_ns=20)

    def watch(index):
        snapshots = []
        while not done.is_set():
            snapshots.append(stats.get_snapshot())
            time.sleep(0)
        return snapshots

    def recorders_then_done(index):
        try:
            record(index)
        finally:
            with counted:
                finished.append(index)
                if len(finished) == THREADS:
                    done.set()

    finished, counted = [], threading.Lock()
    *_, watched, also_watched = run_threads(*[recorders_then_done] * THREADS, watch, watch)

    snapshot = stats.get_snapshot()
    total = THREADS * per_thread
    assert snapshot["total_allocations"] == total
    assert snapshot["total_deallocations"] == total
    assert snapshot["current_allocations"] == 0
    assert snapshot["bytes_allocated"] == 0
    assert snapshot["bucketed_allocations"] + snapshot["fallback_allocations"] == total
    assert snapshot["bucketed_allocations"] == total // 2
    assert snapshot["alignment_padding_bytes"] == per_thread * sum(range(THREADS))
    assert snapshot["average_allocation_time_ns"] == 10.0
    assert snapshot["average_deallocation_time_ns"] == 20.0
    # Peaks only grow and never pass what all threads could hold at once.
    assert 1 <= snapshot["peak_allocations"] <= total
    largest = THREADS * 64
    assert largest <= snapshot["peak_bytes_allocated"] <= per_thread * 64 * sum(range(1, 9))
    # Seen by one reader, totals and peaks never go back.
    for snapshots in (watched, also_watched):
        for earlier, later in itertools.pairwise(snapshots):
            for key in ("total_allocations", "peak_allocations", "peak_bytes_allocated"):
                assert earlier[key] <= later[key]


def test_statistics_reset_racing_with_updates_then_a_final_reset_zeroes_all(run_threads):
    stats = quillet.LockFreeStatistics()

    def record(index):
        for number in range(500):
            stats.record_allocation(number, number % 3 == 0, 1, 1)
            stats.record_deallocation(number, 1)
            if number % 50 == 0:
                stats.get_snapshot()

    def reset(index):
        for _ in range(100):
            stats.reset()
            time.sleep(0)

    run_threads(*[record] * 6, reset, reset)
    stats.reset()
    snapshot = stats.get_snapshot()
    texts = {"bucketed_allocation_ratio": "0.0%", "allocation_mode": "lock-free C11 atomics"}
    assert snapshot == {key: texts.get(key, 0) for key in snapshot}


# A freed object read or written through a stale pointer shows only when
# AddressSanitizer watches the heap; it also ends the process, so such a run
# happens in a child interpreter (which inherits the sanitizer's settings).
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

REPLACED_COUNTERS = """
import sys, threading, time
from morvane.memory import quillet

class NativeCounter(quillet.AtomicCounter):
    pass

names = [name for name in dir(quillet.LockFreeStatistics) if name.startswith(
    ("total_", "current_", "bytes_", "peak_", "bucketed_", "fallback_", "alignment_"))]
stats = quillet.LockFreeStatistics()
sys.setswitchinterval(1e-6)
deadline = time.monotonic() + 5
started = threading.Barrier(2)

def record():
    started.wait()
    while time.monotonic() < deadline:
        stats.record_allocation(64, True, 8, 10)
        stats.record_deallocation(64, 10)
        stats.get_snapshot()
        stats.reset()

def replace():
    started.wait()
    while time.monotonic() < deadline:
        for name in names:
            setattr(stats, name, NativeCounter())

threads = [threading.Thread(target=record), threading.Thread(target=replace)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
"""


@pytest.mark.skipif(not SANITIZED, reason="only AddressSanitizer sees the freed counter")
def test_statistics_counters_replaced_by_another_thread_stay_alive_while_called():
    child = subprocess.run(
        [sys.executable, "-c", REPLACED_COUNTERS], capture_output=True, text=True, timeout=120
    )
    assert child.returncode == 0, child.stderr[-3000:]
