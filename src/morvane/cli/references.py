"""The plain-Python side of `morvane bench`: state under a `threading.Lock`, as Python code
shared between threads keeps it safely."""

from __future__ import annotations

import bisect
import threading


class LockedCounter:
    def __init__(self) -> None:
        self.value = 0
        self.lock = threading.Lock()

    def increment(self) -> int:
        with self.lock:
            self.value += 1
            return self.value

    def load(self) -> int:
        with self.lock:
            return self.value

    def compare_and_swap(self, expected: int, new_value: int) -> bool:
        with self.lock:
            if self.value != expected:
                return False
            self.value = new_value
            return True


class LockedStack:
    def __init__(self) -> None:
        self.items: list[object] = []
        self.lock = threading.Lock()

    def push(self, item: object) -> None:
        with self.lock:
            self.items.append(item)

    def pop(self) -> object:
        with self.lock:
            return self.items.pop() if self.items else None


class LockedStatistics:
    """The figures of one allocation: counts, bytes, pool kind and the two peaks."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.allocations = self.current = self.bytes = self.bucketed = 0
        self.peak_allocations = self.peak_bytes = 0

    def record_allocation(self, size: int) -> None:
        with self.lock:
            self.allocations += 1
            self.current += 1
            self.bytes += size
            self.bucketed += 1
            self.peak_allocations = max(self.peak_allocations, self.current)
            self.peak_bytes = max(self.peak_bytes, self.bytes)


class SortedBlocks:
    """Best fit over a sorted list of (size, sequence number, block) under a lock."""

    def __init__(self) -> None:
        self.entries: list[tuple[int, int, object]] = []
        self.sequence = 0
        self.lock = threading.Lock()

    def insert(self, size: int, block: object) -> None:
        with self.lock:
            self.sequence += 1
            bisect.insort(self.entries, (size, self.sequence, block))

    def remove_ge(self, size: int) -> tuple[int | None, object]:
        with self.lock:
            index = bisect.bisect_left(self.entries, (size,))
            if index == len(self.entries):
                return None, None
            found, _, block = self.entries.pop(index)
            return found, block
