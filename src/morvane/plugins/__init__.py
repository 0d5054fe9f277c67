"""Plug-ins of morvane's runtime.

- ``analyzer``: workload analysis of Python source (``tavrin``), the adaptation decisions
  of the orchestrator (``keldmar``) and the workload pattern codes (``WorkloadPattern``).
"""
