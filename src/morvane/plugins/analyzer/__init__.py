"""Workload analysis and adaptation decisions.

- ``tavrin``: scores a function's source text (NumPy, pandas and scikit-learn use, CPU,
  memory, parallel and GPU indicators), estimates GPU suitability, GPU speed-up and
  parallelisation potential, and picks a workload pattern with
  ``determine_workload_pattern``.
- ``keldmar``: detects performance degradation, trends and workload changes in histories,
  decides whether an adaptation is worth its cost and how urgent it is, and recommends a
  memory pool.
- ``vocabulary``: the words ``tavrin`` looks for, in plain Python, and which of them a
  text holds (``keywords_in``).
- ``WorkloadPattern``: the names of the pattern codes ``determine_workload_pattern``
  returns.
"""

from enum import IntEnum


class WorkloadPattern(IntEnum):
    """A workload pattern, by the code ``tavrin.determine_workload_pattern`` returns."""

    MIXED = 0
    CPU_INTENSIVE = 1
    MEMORY_INTENSIVE = 2
    PARALLEL_FRIENDLY = 3
    SEQUENTIAL = 4
    GPU_SUITABLE = 5
    GPU_COMPUTE_INTENSIVE = 6
    GPU_MEMORY_BOUND = 7
    NUMPY_VECTORIZED = 8
    NUMPY_LINALG = 9
    PANDAS_DATAFRAME = 10
    PANDAS_GROUPBY = 11
    SKLEARN_TRAINING = 12
    SKLEARN_INFERENCE = 13


__all__ = ["WorkloadPattern"]
