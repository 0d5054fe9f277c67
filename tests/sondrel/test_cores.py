import os

import pytest

from morvane.native import sondrel


def test_real_host_reports_the_process_cpu_set():
    assert sondrel.detect_physical_cores() == len(os.sched_getaffinity(0))


@pytest.mark.parametrize(
    "affinity, cpu_count, expected",
    [
        ({0, 1}, 8, 2),  # the affinity set wins over the machine's count
        ({5}, 8, 1),
        (set(), 8, 1),  # never below one
        (None, 6, 6),  # no affinity call on this platform
        (None, None, 1),
        (None, 0, 1),
        (OSError(22, "Invalid argument"), 4, 4),  # affinity fails: machine count
        (OSError(22, "Invalid argument"), None, 1),
        (RuntimeError("boom"), 3, 3),
    ],
)
def test_cores(fake_os, affinity, cpu_count, expected):
    fake_os(affinity=affinity, cpu_count=cpu_count)
    assert sondrel.detect_physical_cores() == expected


def test_count_outside_int32_falls_back_to_cpu_count(fake_os):
    fake_os(affinity=range(2**31), cpu_count=4)
    assert sondrel.detect_physical_cores() == 4


def test_failing_fallback_propagates(fake_os):
    # Without an affinity call the main path asks cpu_count, fails, and asks it again
    # unguarded.
    fake_os(cpu_count=PermissionError("no"))
    with pytest.raises(PermissionError):
        sondrel.detect_physical_cores()


def test_non_exception_errors_propagate(fake_os):
    fake_os(affinity=KeyboardInterrupt(), cpu_count=4)
    with pytest.raises(KeyboardInterrupt):
        sondrel.detect_physical_cores()


@pytest.mark.parametrize(
    "function",
    [
        "detect_physical_cores",
        "detect_numa_nodes",
        "detect_gpu_backends",
        "detect_python_version",
        "detect_capabilities",
    ],
)
def test_probes_take_no_arguments(function):
    with pytest.raises(TypeError, match=rf"^{function}\(\) takes no arguments \(1 given\)$"):
        getattr(sondrel, function)(1)
    with pytest.raises(TypeError):
        getattr(sondrel, function)(x=1)
