"""Host detection of morvane.

- ``sondrel``: physical cores, NUMA nodes, GPU back-ends (CUDA, ROCm, oneAPI), the
  interpreter's version and sub-interpreter support, gathered by ``detect_capabilities()``.
"""
