import os
import sys
import time

import pytest

from morvane.native import sondrel

RECORD_KEYS = [
    "physical_cores",
    "numa_nodes",
    "has_gpu",
    "gpu_count",
    "gpu_memory_mb",
    "cuda_available",
    "rocm_available",
    "oneapi_available",
    "active_backend",
    "backend_version",
    "python_version",
    "subinterpreter_support",
    "platform",
    "detected_at",
    "detector",
    "detection_time_ms",
]
FALLBACK_KEYS = RECORD_KEYS[:-1] + ["error", "detection_time_ms"]


def test_record_on_this_host():
    before = time.time()
    record = sondrel.detect_capabilities()
    assert list(record) == RECORD_KEYS
    assert record["detector"] == "native"
    assert record["physical_cores"] == sondrel.detect_physical_cores()
    assert record["numa_nodes"] == sondrel.detect_numa_nodes()
    gpu = sondrel.detect_gpu_backends()
    assert {key: record[key] for key in gpu} == gpu
    assert (record["python_version"], record["subinterpreter_support"]) == (
        sondrel.detect_python_version()
    )
    assert record["platform"] == sys.platform
    assert before <= record["detected_at"] <= time.time()
    assert type(record["detection_time_ms"]) is float and record["detection_time_ms"] >= 0


def test_probes_are_looked_up_at_call_time(monkeypatch):
    gpu = {key: f"gpu:{key}" for key in RECORD_KEYS[2:10]}
    monkeypatch.setattr(sondrel, "detect_physical_cores", lambda: 7)
    monkeypatch.setattr(sondrel, "detect_numa_nodes", lambda: 3)
    monkeypatch.setattr(sondrel, "detect_gpu_backends", lambda: {"extra": 1, **gpu})
    monkeypatch.setattr(sondrel, "detect_python_version", lambda: ["9.9.9", "maybe"])
    record = sondrel.detect_capabilities()
    assert list(record) == RECORD_KEYS
    assert record["physical_cores"] == 7 and record["numa_nodes"] == 3
    assert {key: record[key] for key in gpu} == gpu
    assert (record["python_version"], record["subinterpreter_support"]) == ("9.9.9", "maybe")


class Clock:
    """A time module stand-in that logs every reading among the probes' calls."""

    def __init__(self, log):
        self.log = log
        self.counter = iter([100.0, 100.25, 100.5])

    def perf_counter(self):
        self.log.append("perf_counter")
        return next(self.counter)

    def time(self):
        self.log.append("time")
        return 1234.5


def logging_probe(log, name, result):
    def probe():
        log.append(name)
        return result

    return probe


def test_time_is_measured_around_all_probes(monkeypatch):
    log = []
    monkeypatch.setattr(sondrel, "time", Clock(log))
    gpu = sondrel.detect_gpu_backends()
    for name, result in [
        ("detect_physical_cores", 1),
        ("detect_numa_nodes", 1),
        ("detect_gpu_backends", gpu),
        ("detect_python_version", ("3.11.7", False)),
    ]:
        monkeypatch.setattr(sondrel, name, logging_probe(log, name, result))
    record = sondrel.detect_capabilities()
    assert log == [
        "perf_counter",
        "detect_physical_cores",
        "detect_numa_nodes",
        "detect_gpu_backends",
        "detect_python_version",
        "time",
        "perf_counter",
    ]
    assert record["detected_at"] == 1234.5
    assert record["detection_time_ms"] == 250.0


def fail(error):
    def probe():
        raise error

    return probe


@pytest.mark.parametrize(
    "name, replacement, message",
    [
        ("detect_numa_nodes", fail(RuntimeError("sysfs went away")), "sysfs went away"),
        ("detect_physical_cores", fail(ValueError()), ""),
        ("detect_gpu_backends", lambda: {"has_gpu": True}, "'gpu_count'"),
        ("detect_python_version", lambda: ("3.11.7", False, 1), "too many values to unpack"),
        ("detect_python_version", lambda: 42, "cannot unpack non-iterable int object"),
        (
            "detect_python_version",
            lambda: iter(["3.11.7"]),
            "not enough values to unpack (expected 2, got 1)",
        ),
    ],
)
def test_fallback_record(monkeypatch, name, replacement, message):
    monkeypatch.setattr(sondrel, name, replacement)
    before = time.time()
    record = sondrel.detect_capabilities()
    assert list(record) == FALLBACK_KEYS
    assert record["error"].startswith(message)
    assert record == {
        "physical_cores": os.cpu_count() or 1,
        "numa_nodes": 1,
        "has_gpu": False,
        "gpu_count": 0,
        "gpu_memory_mb": 0,
        "cuda_available": False,
        "rocm_available": False,
        "oneapi_available": False,
        "active_backend": "cpu",
        "backend_version": "",
        "python_version": "{}.{}".format(*sys.version_info[:2]),
        "subinterpreter_support": False,
        "platform": sys.platform,
        "detected_at": record["detected_at"],
        "detector": "native_fallback",
        "error": record["error"],
        "detection_time_ms": record["detection_time_ms"],
    }
    assert before <= record["detected_at"] <= time.time()
    assert record["detection_time_ms"] >= 0


def test_fallback_with_no_cpu_count(monkeypatch, fake_os):
    fake_os(cpu_count=None)
    monkeypatch.setattr(sondrel, "detect_numa_nodes", fail(RuntimeError("x")))
    assert sondrel.detect_capabilities()["physical_cores"] == 1


def test_failure_while_building_the_fallback_propagates(monkeypatch, fake_os):
    fake_os(affinity={0}, cpu_count=PermissionError("no cpu count"))
    monkeypatch.setattr(sondrel, "detect_numa_nodes", fail(RuntimeError("x")))
    with pytest.raises(PermissionError, match="no cpu count"):
        sondrel.detect_capabilities()


def test_non_exception_errors_propagate(monkeypatch):
    monkeypatch.setattr(sondrel, "detect_gpu_backends", fail(SystemExit(3)))
    with pytest.raises(SystemExit):
        sondrel.detect_capabilities()


def test_failure_is_not_kept(monkeypatch):
    error = RuntimeError("gone")
    monkeypatch.setattr(sondrel, "detect_numa_nodes", fail(error))
    sondrel.detect_capabilities()
    before = sys.getrefcount(error)
    for _ in range(50):
        sondrel.detect_capabilities()
    assert sys.getrefcount(error) == before
