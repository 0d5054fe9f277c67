"""Every detection function of sondrel, repeated, on its normal and fallback paths."""

import sys
import types

import pytest

from morvane.native import sondrel

FUNCTIONS = [
    "detect_physical_cores",
    "detect_numa_nodes",
    "detect_gpu_backends",
    "detect_python_version",
    "detect_capabilities",
]


def test_detection_leaves_nothing_behind(kit):
    cases = {name: (getattr(sondrel, name), []) for name in FUNCTIONS}
    cases.update(
        {
            f"{name}_with_argument": (kit.raises(TypeError, getattr(sondrel, name), 1), [])
            for name in FUNCTIONS
        }
    )
    kit.check_all(cases)


class _Completed:
    returncode = 0
    stdout = b"GPU 0\n\n  GPU 1  \n"


@pytest.fixture
def tool_path(monkeypatch):
    """No registry, and a subprocess module whose run answers at once."""
    monkeypatch.setitem(sys.modules, "morvane.gpu.zorund", None)
    fake = types.ModuleType("subprocess")
    fake.run = lambda *args, **kwargs: _Completed()
    fake.PIPE = fake.DEVNULL = -1
    monkeypatch.setitem(sys.modules, "subprocess", fake)


def test_tool_path_leaves_nothing_behind(kit, tool_path):
    assert sondrel.detect_gpu_backends()["gpu_count"] == 2
    kit.check_steady(sondrel.detect_gpu_backends)


def test_fallback_record_leaves_nothing_behind(kit, monkeypatch):
    def failing_probe():
        raise ArithmeticError("probe")

    monkeypatch.setattr(sondrel, "detect_numa_nodes", failing_probe)
    assert sondrel.detect_capabilities()["error"] == "probe"
    kit.check_steady(sondrel.detect_capabilities)
