import os
import sys
import time

import pytest

from morvane.native import sondrel


def test_module_namespace():
    public = sorted(name for name in vars(sondrel) if not name.startswith("_"))
    assert public == [
        "detect_capabilities",
        "detect_gpu_backends",
        "detect_numa_nodes",
        "detect_physical_cores",
        "detect_python_version",
        "os",
        "sys",
        "time",
    ]
    assert (sondrel.sys, sondrel.os, sondrel.time) == (sys, os, time)
    assert "5 ms" in sondrel.__doc__


@pytest.mark.parametrize(
    "name, returns, first_line",
    [
        ("detect_physical_cores", "int", "Detect physical CPU cores using Python's os module."),
        ("detect_numa_nodes", "int", "Detect NUMA nodes."),
        ("detect_gpu_backends", "dict", "Detect GPU backends (CUDA, ROCm, oneAPI)."),
        ("detect_python_version", "tuple", "Detect Python version and subinterpreter support."),
        ("detect_capabilities", "dict", "Detect all system capabilities."),
    ],
)
def test_function_metadata(name, returns, first_line):
    function = getattr(sondrel, name)
    assert function.__doc__.splitlines()[0] == first_line
    assert function.__annotations__ == {"return": returns}
    assert function.__defaults__ is None
    assert function.__module__ == "morvane.native.sondrel"


def test_docstrings_name_the_platform_paths_and_the_target():
    numa = sondrel.detect_numa_nodes.__doc__
    for text in ("/sys/devices/system/node", "ctypes WinAPI", "macOS: always 1 (no NUMA)"):
        assert text in numa
    gpu = sondrel.detect_gpu_backends.__doc__
    assert "Uses GPUBackendRegistry for comprehensive multi-vendor detection." in gpu
    assert "5 ms" in sondrel.detect_capabilities.__doc__
