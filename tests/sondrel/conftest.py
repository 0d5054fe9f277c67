import sys
import types

import pytest

from morvane.native import sondrel

NUMA_DIR = "/sys/devices/system/node"


class FakeOS:
    """Stands in for the os module that sondrel looks up at each call.

    ``affinity`` is the CPU set of the process (None: the platform has no affinity call;
    an exception instance: the call raises it); ``cpu_count`` likewise; ``listing`` is what
    the NUMA directory holds (None: it does not exist; an exception instance: listing raises).
    """

    def __init__(self, affinity=None, cpu_count=8, listing=None):
        self._cpu_count = cpu_count
        self._listing = listing
        self.listed = []
        if affinity is not None:
            self.sched_getaffinity = lambda pid: self._give(affinity)
        self.path = types.SimpleNamespace(exists=lambda path: listing is not None)

    @staticmethod
    def _give(value):
        if isinstance(value, BaseException):
            raise value
        return value

    def cpu_count(self):
        return self._give(self._cpu_count)

    def listdir(self, path):
        self.listed.append(path)
        return self._give(self._listing)


@pytest.fixture
def fake_os(monkeypatch):
    def install(**kwargs):
        fake = FakeOS(**kwargs)
        monkeypatch.setattr(sondrel, "os", fake)
        return fake

    return install


@pytest.fixture
def platform(monkeypatch):
    """Replaces sondrel's sys by one that reports the given platform name."""

    def install(name, version_info=None):
        fake_sys = types.SimpleNamespace(
            platform=name, version_info=version_info or sys.version_info
        )
        monkeypatch.setattr(sondrel, "sys", fake_sys)
        return fake_sys

    return install


@pytest.fixture
def path_with(tmp_path, monkeypatch):
    """PATH holding only a fake nvidia-smi with the given shell body (None: no tool at all)."""

    def install(body):
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        if body is not None:
            tool = bin_dir / "nvidia-smi"
            tool.write_text(f'#!/bin/sh\necho "$@" > "{tmp_path}/args"\n{body}\n')
            tool.chmod(0o755)
        monkeypatch.setenv("PATH", str(bin_dir))
        return tmp_path / "args"

    return install


@pytest.fixture
def no_registry(monkeypatch):
    """Makes importing the GPU back-end registry fail."""
    monkeypatch.setitem(sys.modules, "morvane.gpu.zorund", None)
