"""morvane: speeds up Python programs at run time, with a native core.

The native core is five extension modules, each under the package that uses it:

- ``morvane.memory``: memory building blocks. ``quillet`` has lock-free atomic counters,
  an atomic reference, a stack and allocation statistics; ``brantor`` has
  ``FastRedBlackTree``, a best-fit index of free blocks; ``pellan`` has ``MemoryBlock``.
- ``morvane.native``: ``sondrel`` detects the host's cores, NUMA nodes, GPU back-ends and
  interpreter features (``detect_capabilities()``).
- ``morvane.plugins.analyzer``: ``tavrin`` scores a function's source text and picks its
  workload pattern (``WorkloadPattern``); ``keldmar`` decides when and how the running
  program should adapt.
- ``morvane.gpu``: ``zorund`` lists the GPU back-ends the kernel reports.

The ``morvane`` command (``python -m morvane``) shows the host's capabilities, analyses
Python files and benchmarks the native primitives.
"""

__version__ = "0.1.0"
