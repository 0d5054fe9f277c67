import collections
import sys
import types

import pytest

from morvane.native import sondrel

VersionInfo = collections.namedtuple("VersionInfo", "major minor micro releaselevel serial")


def test_real_interpreter():
    version, support = sondrel.detect_python_version()
    assert version == "{}.{}.{}".format(*sys.version_info[:3])
    assert type(support) is bool
    if sys.version_info < (3, 12):
        assert support is False


@pytest.fixture
def subinterpreters(monkeypatch):
    """Makes `_xxsubinterpreters` importable (a module) or not (None)."""

    def install(importable):
        module = types.ModuleType("_xxsubinterpreters") if importable else None
        monkeypatch.setitem(sys.modules, "_xxsubinterpreters", module)

    return install


@pytest.mark.parametrize(
    "version_info, importable, expected",
    [
        (VersionInfo(3, 10, 13, "final", 0), True, ("3.10.13", False)),  # not even tried
        (VersionInfo(3, 11, 7, "final", 0), True, ("3.11.7", False)),
        (VersionInfo(3, 12, 0, "beta", 1), True, ("3.12.0", True)),
        (VersionInfo(3, 12, 1, "final", 0), False, ("3.12.1", False)),
        (VersionInfo(3, 13, 0, "final", 0), True, ("3.13.0", True)),
        (VersionInfo(4, 0, 10, "final", 0), False, ("4.0.10", False)),
    ],
)
def test_version_and_subinterpreter_support(
    platform, subinterpreters, version_info, importable, expected
):
    platform("linux", version_info)
    subinterpreters(importable)
    assert sondrel.detect_python_version() == expected


class FailingImporter:
    def find_spec(self, name, path=None, target=None):
        if name == "_xxsubinterpreters":
            raise RuntimeError("importer broke")
        return None


def test_import_failures_other_than_import_error_propagate(platform, monkeypatch):
    platform("linux", VersionInfo(3, 12, 1, "final", 0))
    monkeypatch.delitem(sys.modules, "_xxsubinterpreters", raising=False)
    monkeypatch.setattr(sys, "meta_path", [FailingImporter(), *sys.meta_path])
    with pytest.raises(RuntimeError, match="importer broke"):
        sondrel.detect_python_version()
