"""Memory building blocks of morvane.

- ``quillet``: lock-free atomic counters (``AtomicCounter``), an atomic object reference
  (``AtomicPointer``), a stack (``LockFreeStack``), allocation statistics
  (``LockFreeStatistics``), a nanosecond stopwatch (``PerformanceTimer``).
- ``brantor``: ``FastRedBlackTree``, free blocks keyed by size with best-fit and exact-size
  queries and sampled statistics.
- ``pellan``: ``MemoryBlock``, the block record the pools keep in their trees.
"""
