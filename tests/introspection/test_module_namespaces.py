"""brantor's namespace lists its names in the order its module body binds them."""

import subprocess
import sys

from morvane.memory import brantor

# Prints the counter's and the flag's names in namespace order, with quillet unavailable.
WITHOUT_QUILLET = """
import sys

class BlockQuillet:
    def find_spec(self, name, path=None, target=None):
        if name == "morvane.memory.quillet":
            raise ImportError("quillet is unavailable")
        return None

sys.meta_path.insert(0, BlockQuillet())
from morvane.memory import brantor
print(*[name for name in vars(brantor) if name in ("AtomicCounter", "ATOMIC_AVAILABLE")])
"""


def test_imported_counter_is_bound_before_the_flag():
    names = [name for name in vars(brantor) if name in ("AtomicCounter", "ATOMIC_AVAILABLE")]
    assert names == ["AtomicCounter", "ATOMIC_AVAILABLE"]


def test_without_quillet_the_flag_comes_before_the_none_counter():
    result = subprocess.run(
        [sys.executable, "-c", WITHOUT_QUILLET], capture_output=True, text=True, timeout=60, cwd="/"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["ATOMIC_AVAILABLE", "AtomicCounter"]
