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


MODULE_NAMES = ("_xxsubinterpreters", "_interpreters")


@pytest.fixture
def subinterpreters(monkeypatch):
    """Makes each of the two names the module has had importable (a module) or
    not (None)."""

    def install(*importable):
        for name, present in zip(MODULE_NAMES, importable, strict=True):
            monkeypatch.setitem(sys.modules, name, types.ModuleType(name) if present else None)

    return install


@pytest.mark.parametrize(
    "version_info, importable, expected",
    [
        (VersionInfo(3, 10, 13, "final", 0), (True, True), ("3.10.13", False)),  # not even tried
        (VersionInfo(3, 11, 7, "final", 0), (True, True), ("3.11.7", False)),
        (VersionInfo(3, 12, 0, "beta", 1), (True, False), ("3.12.0", True)),
        (VersionInfo(3, 12, 1, "final", 0), (False, False), ("3.12.1", False)),
        (VersionInfo(3, 13, 0, "final", 0), (True, False), ("3.13.0", True)),
        # 3.13 renamed the module.
        (VersionInfo(3, 13, 1, "final", 0), (False, True), ("3.13.1", True)),
        (VersionInfo(4, 0, 10, "final", 0), (False, False), ("4.0.10", False)),
    ],
)
def test_version_and_subinterpreter_support(
    platform, subinterpreters, version_info, importable, expected
):
    platform("linux", version_info)
    subinterpreters(*importable)
    assert sondrel.detect_python_version() == expected


@pytest.mark.skipif(sys.version_info < (3, 13), reason="the module has its new name from 3.13")
def test_real_interpreter_from_313_has_subinterpreters():
    assert sondrel.detect_python_version()[1] is True


class FailingImporter:
    def __init__(self, name):
        self.name = name

    def find_spec(self, name, path=None, target=None):
        if name == self.name:
            raise RuntimeError("importer broke")
        return None


@pytest.mark.parametrize("failing", MODULE_NAMES)
def test_import_failures_other_than_import_error_propagate(
    platform, subinterpreters, monkeypatch, failing
):
    platform("linux", VersionInfo(3, 12, 1, "final", 0))
    subinterpreters(False, False)
    monkeypatch.delitem(sys.modules, failing)
    monkeypatch.setattr(sys, "meta_path", [FailingImporter(failing), *sys.meta_path])
    with pytest.raises(RuntimeError, match="importer broke"):
        sondrel.detect_python_version()
