"""Work shared among worker processes, its results given back in the order of the work."""

from __future__ import annotations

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
            for task in tasks:
                waiting.append(pool.submit(function, task))
                if len(waiting) > workers * AHEAD_PER_WORKER:
                    yield waiting.popleft().result()
            while waiting:
                yield waiting.popleft().result()
        finally:
            # Stopped early (the reader went away, an interrupt): no more work.
            for future in waiting:
                future.cancel()


def _leave_interrupts_to_the_parent() -> None:
    # Ctrl-C reaches every process of the terminal's group; the parent stops the run, the
    # workers must not each print a traceback.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
