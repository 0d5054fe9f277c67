"""Work shared among worker processes, its results given back in the order of the work."""

from __future__ import annotations

import contextlib
import multiprocessing
import multiprocessing.connection
import os
import signal
from collections import deque
from collections.abc import Callable, Generator, Iterable, Iterator
from concurrent.futures import Future, ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool
from typing import TypeVar

Task = TypeVar("Task")
Result = TypeVar("Result")

# Batches handed out ahead of the one whose results are awaited, per worker: enough to keep
# every worker busy while one batch takes long, few enough that the results held waiting stay
# a bounded number of batches.
AHEAD_PER_WORKER = 8

# The signals that stop a run: the parent's to handle, held back while workers start.
STOPPING = {signal.SIGINT, signal.SIGTERM}


def available_cpus() -> int:
    """The CPUs this process may run on (all of them where that cannot be asked)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def in_order(
    function: Callable[[Task], Result],
    tasks: Iterable[Task],
    workers: int,
    crashed: Callable[[Task, str], Result],
    share: Callable[[Task], float] = lambda task: 1.0,
) -> Iterator[Result]:
    """`function(task)` for each task, in the order of `tasks`, computed by `workers` processes.

    `function` must be picklable (a module-level function, or a partial of one). Tasks go to
    the workers in batches of consecutive tasks whose `share` adds up to at most 1 (a task
    worth more goes alone): a hand-over costs far more than a small task. Results are given as
    soon as all before them are in, so that the output streams. Even one worker is a process
    of its own: a task that crashes it (the parser overflowing the C stack, the out-of-memory
    killer) must not take this process down. Such a task's result is `crashed(task, reason)`,
    and the other tasks are done all the same.
    """
    # One generator for every pool, so that a task taken for a batch not yet handed over
    # is not lost when a worker dies.
    batches = _batches(tasks, share)
    while True:
        suspects = yield from _in_pool(function, batches, workers)
        if suspects is None:
            return
        # A worker died: any of the tasks in flight may have killed it. Each is run again
        # alone, so that the culprit is found and the others still give their results.
        for task in suspects:
            yield _alone(function, task, crashed)


def _batches(tasks: Iterable[Task], share: Callable[[Task], float]) -> Iterator[list[Task]]:
    batch: list[Task] = []
    filled = 0.0
    for task in tasks:
        part = share(task)
        if batch and filled + part > 1.0:
            yield batch
            batch, filled = [], 0.0
        batch.append(task)
        filled += part
    if batch:
        yield batch


def _in_pool(
    function: Callable[[Task], Result], batches: Iterator[list[Task]], workers: int
) -> Generator[Result, None, list[Task] | None]:
    """The results of the tasks of `batches` from a pool of workers; None once all are
    given, or the tasks whose results were lost when a worker died."""
    with ProcessPoolExecutor(workers, initializer=_leave_interrupts_to_the_parent) as pool:
        waiting: deque[tuple[list[Task], Future[list[Result]]]] = deque()
        try:
            for batch in batches:
                # An interrupt raised halfway through a submission would leave the pool a
                # task it never queued, and its shutdown would wait for it forever; it
                # reaches this process once the task is queued. The first submission
                # starts the workers and the pool's threads: forked workers start with
                # interrupts held back until their initializer ignores them (one
                # interrupted before would print a traceback), and the threads keep them
                # held back for good, so that they are always this thread's to handle.
                with _interrupts_held():
                    waiting.append((batch, _submit(pool, function, batch)))
                if len(waiting) > workers * AHEAD_PER_WORKER:
                    yield from waiting[0][1].result()
                    waiting.popleft()
            while waiting:
                yield from waiting[0][1].result()
                waiting.popleft()
        except BrokenProcessPool:
            # Results that came in before the crash are kept; the others are lost.
            suspects: list[Task] = []
            for batch, future in waiting:
                if suspects or future.exception() is not None:
                    suspects += batch
                else:
                    yield from future.result()
            waiting.clear()
            return suspects
        finally:
            # Stopped early (the reader went away, an interrupt): no more work.
            for _, future in waiting:
                future.cancel()
    return None


def _submit(
    pool: ProcessPoolExecutor, function: Callable[[Task], Result], batch: list[Task]
) -> Future[list[Result]]:
    try:
        return pool.submit(_each, function, batch)
    except BrokenProcessPool as error:  # broken already: the tasks are lost with the others
        lost: Future[list[Result]] = Future()
        lost.set_exception(error)
        return lost


def _each(function: Callable[[Task], Result], batch: list[Task]) -> list[Result]:
    return [function(task) for task in batch]


def _alone(
    function: Callable[[Task], Result], task: Task, crashed: Callable[[Task, str], Result]
) -> Result:
    """`function(task)` in a process of its own, or `crashed(task, reason)` if it dies."""
    receiver, sender = multiprocessing.Pipe(duplex=False)
    with _interrupts_held():
        process = multiprocessing.Process(target=_send, args=(function, task, sender))
        process.start()
    sender.close()
    try:
        result: Result = receiver.recv()
    except EOFError:  # it died before sending
        process.join()
        code = process.exitcode or 0
        reason = f"signal {-code}" if code < 0 else f"exit status {code}"
        return crashed(task, f"the analysis crashed ({reason})")
    finally:
        receiver.close()
    process.join()
    return result


def _send(
    function: Callable[[Task], Result], task: Task, sender: multiprocessing.connection.Connection
) -> None:
    _leave_interrupts_to_the_parent()
    sender.send(function(task))


@contextlib.contextmanager
def _interrupts_held() -> Iterator[None]:
    if not hasattr(signal, "pthread_sigmask"):  # no forked workers there
        yield
        return
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)


def _leave_interrupts_to_the_parent() -> None:
    # Ctrl-C reaches every process of the terminal's group; the parent stops the run, the
    # workers must not each print a traceback. An interrupt held back since the fork is
    # dropped with the others. A termination ends a worker at once, not through the
    # parent's handler, which it inherits.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)
