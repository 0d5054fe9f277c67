"""Work shared among worker processes, its results given back in the order of the work."""

from __future__ import annotations

import contextlib
import os
import signal
from collections import deque
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import Future, ProcessPoolExecutor
from typing import TypeVar

Task = TypeVar("Task")
Result = TypeVar("Result")

# Tasks handed out ahead of the one whose result is awaited, per worker: enough to keep every
# worker busy while one task takes long, few enough that waiting results stay a handful.
AHEAD_PER_WORKER = 8


def available_cpus() -> int:
    """The CPUs this process may run on (all of them where that cannot be asked)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def in_order(
    function: Callable[[Task], Result], tasks: Iterable[Task], workers: int
) -> Iterator[Result]:
    """`function(task)` for each task, in the order of `tasks`, computed by `workers` processes
    (in this process when `workers` is 1).

    `function` must be picklable (a module-level function, or a partial of one). Results are
    given as soon as all before them are in, so that the output streams.
    """
    if workers <= 1:
        yield from map(function, tasks)
        return
    with ProcessPoolExecutor(workers, initializer=_leave_interrupts_to_the_parent) as pool:
        waiting: deque[Future[Result]] = deque()
        try:
            for index, task in enumerate(tasks):
                if index:
                    waiting.append(pool.submit(function, task))
                else:
                    # The first task starts the workers. Forked ones start with interrupts
                    # held back until their initializer ignores them: one interrupted before
                    # would print a traceback. An interrupt meanwhile reaches this process
                    # once they are started.
                    with _interrupts_held():
                        waiting.append(pool.submit(function, task))
                if len(waiting) > workers * AHEAD_PER_WORKER:
                    yield waiting.popleft().result()
            while waiting:
                yield waiting.popleft().result()
        finally:
            # Stopped early (the reader went away, an interrupt): no more work.
            for future in waiting:
                future.cancel()


@contextlib.contextmanager
def _interrupts_held() -> Iterator[None]:
    if not hasattr(signal, "pthread_sigmask"):  # no forked workers there
        yield
        return
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})


def _leave_interrupts_to_the_parent() -> None:
    # Ctrl-C reaches every process of the terminal's group; the parent stops the run, the
    # workers must not each print a traceback. An interrupt held back since the fork is
    # dropped with the others.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
