import sys
import types

import pytest

from morvane.native import sondrel

NUMA_DIR = "/sys/devices/system/node"


@pytest.mark.parametrize(
    "listing, expected",
    [
        (["node0", "node1", "online", "possible", "has_cpu"], 2),
        (["node0", "node2"], 2),  # counts directories, not the highest number
        (["node12"], 1),
        (["node", "nodeX", "node1a", "xnode1"], 1),
        (["node0", "node\u0661"], 2),  # any Unicode digits count, as str.isdigit says
        ([], 1),
        (None, 1),  # no such directory
        (PermissionError(13, "Permission denied"), 1),
        ([b"node0", b"node1"], 1),  # not names at all: the probe gives up
    ],
)
def test_linux(fake_os, platform, listing, expected):
    platform("linux")
    fake = fake_os(listing=listing)
    assert sondrel.detect_numa_nodes() == expected
    assert fake.listed == ([] if listing is None else [NUMA_DIR])


@pytest.mark.parametrize("name", ["darwin", "linux2", "Linux", "cygwin", "freebsd14"])
def test_other_platforms_report_one_node_without_probing(fake_os, platform, name):
    platform(name)
    fake = fake_os(listing=["node0", "node1", "node2"])
    assert sondrel.detect_numa_nodes() == 1
    assert fake.listed == []


def test_non_exception_errors_propagate(fake_os, platform):
    platform("linux")
    fake_os(listing=KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        sondrel.detect_numa_nodes()


class FakeFunction:
    """kernel32's GetNumaHighestNodeNumber: writes the highest node, returns the BOOL."""

    def __init__(self, highest_node, result):
        self.restype = None
        self.argtypes = None
        self.calls = []
        self._highest_node = highest_node
        self._result = result

    def __call__(self, reference):
        self.calls.append(reference)
        reference[1].value = self._highest_node
        return self._result


class FakeCtypes:
    """A ctypes stand-in whose kernel32 answers as told, or fails to load."""

    def __init__(self, highest_node=0, result=1, load_error=None):
        self.loaded = []
        self.function = FakeFunction(highest_node, result)
        self.load_error = load_error
        module = types.ModuleType("ctypes")
        module.wintypes = types.SimpleNamespace(BOOL="BOOL")
        module.c_ulong = type("c_ulong", (), {"value": 0})
        module.POINTER = lambda kind: ("POINTER", kind)
        module.byref = lambda obj: ("byref", obj)
        module.WinDLL = self.win_dll
        self.module = module

    def win_dll(self, name, **kwargs):
        self.loaded.append((name, kwargs))
        if self.load_error is not None:
            raise self.load_error
        return types.SimpleNamespace(GetNumaHighestNodeNumber=self.function)


@pytest.fixture
def windows(platform, fake_os, monkeypatch):
    def install(**kwargs):
        platform("win32")
        fake_os(listing=["node0", "node1", "node2"])  # must not be consulted
        fake = FakeCtypes(**kwargs)
        monkeypatch.setitem(sys.modules, "ctypes", fake.module)
        return fake

    return install


@pytest.mark.parametrize(
    "highest_node, result, expected",
    [
        (1, 1, 2),
        (0, 1, 1),
        (7, True, 8),
        (3, 0, 1),  # the call failed: its output is not trusted
        (2**31 - 2, 1, 2**31 - 1),
        (2**31 - 1, 1, 1),  # highest + 1 does not fit a signed 32-bit count
        (2**32 - 1, 1, 1),
    ],
)
def test_windows(windows, highest_node, result, expected):
    fake = windows(highest_node=highest_node, result=result)
    assert sondrel.detect_numa_nodes() == expected
    assert fake.loaded == [("kernel32", {"use_last_error": True})]
    function = fake.function
    assert function.restype == "BOOL"
    assert function.argtypes == [("POINTER", fake.module.c_ulong)]
    [(how, target)] = function.calls
    assert how == "byref" and isinstance(target, fake.module.c_ulong)


def test_windows_loads_kernel32_on_every_call(windows):
    fake = windows(highest_node=1)
    assert [sondrel.detect_numa_nodes() for _ in range(2)] == [2, 2]
    assert len(fake.loaded) == 2


@pytest.mark.parametrize("error", [OSError("kernel32 not found"), AttributeError("WinDLL")])
def test_windows_load_error_gives_one(windows, error):
    windows(load_error=error)
    assert sondrel.detect_numa_nodes() == 1


def test_windows_without_ctypes_gives_one(platform, monkeypatch):
    platform("win32")
    monkeypatch.setitem(sys.modules, "ctypes", None)
    assert sondrel.detect_numa_nodes() == 1


def test_windows_path_on_a_real_ctypes_without_windll_gives_one(platform):
    platform("win32")
    assert sondrel.detect_numa_nodes() == 1
