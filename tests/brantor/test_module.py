import math
import pickle
import subprocess
import sys
import textwrap
import threading
import time
import typing

import pytest

from morvane.memory import brantor, pellan, quillet

Tree = brantor.FastRedBlackTree


def test_module_names():
    assert brantor.__build_token__ == "j57-uapavr-vyrzu-u6"
    assert brantor.ATOMIC_AVAILABLE is True
    assert brantor.AtomicCounter is quillet.AtomicCounter
    # The imported name is bound first, then the flag, as the module body runs.
    names = [name for name in vars(brantor) if name in ("AtomicCounter", "ATOMIC_AVAILABLE")]
    assert names == ["AtomicCounter", "ATOMIC_AVAILABLE"]
    assert brantor.MemoryBlock is pellan.MemoryBlock
    assert (brantor.threading, brantor.time, brantor.math) == (threading, time, math)
    for name in ("List", "Optional", "Tuple", "Dict", "Any"):
        assert getattr(brantor, name) is getattr(typing, name)
    assert not hasattr(brantor, "logger")


def test_without_atomic_counter_the_module_imports_and_trees_never_sample():
    # A fresh interpreter in which importing quillet fails.
    script = textwrap.dedent(
        """
        import sys

        class BlockQuillet:
            def find_spec(self, name, path=None, target=None):
                if name == "morvane.memory.quillet":
                    raise ImportError("quillet is unavailable")
                return None

        sys.meta_path.insert(0, BlockQuillet())
        from morvane.memory import brantor
        tree = brantor.FastRedBlackTree(sample_rate=1)
        for size in range(5):
            tree.insert(size, object())
        stats = tree.get_stats()
        print(brantor.ATOMIC_AVAILABLE, brantor.AtomicCounter,
              stats["sampled_operations"], stats["total_insertions"])
        # Like a Python try/except around the import: the flag is set, then the name bound.
        print(*[name for name in vars(brantor) if name in ("AtomicCounter", "ATOMIC_AVAILABLE")])
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=60, cwd="/"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "None", "0", "5", "ATOMIC_AVAILABLE", "AtomicCounter"]


def test_type_shape(tree):
    assert Tree.__module__ == "morvane.memory.brantor"
    assert Tree.__qualname__ == "FastRedBlackTree"
    assert Tree.__doc__.startswith("Native intrusive Red-Black tree.")
    with pytest.raises(AttributeError):
        tree.anything = 1
    with pytest.raises(TypeError):
        __import__("weakref").ref(tree)
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        pickle.dumps(tree)


def test_subclass_overrides_are_honoured():
    class Doubling(Tree):
        @staticmethod
        def _sanitize_size(size):
            return size * 2.5  # a float result is truncated like any number

        def size(self):
            return 7

    tree = Doubling()
    tree.insert(10, "x")
    assert tree.find_all_exact(10) == ["x"]  # looked up as 25 as well
    assert tree.get_size_distribution() == {25: 1}
    assert len(tree) == 7 and bool(tree)
    assert repr(tree) == "FastRedBlackTree(blocks=1, native=True)"


@pytest.mark.parametrize(("result", "name"), [("big", "str"), (None, "NoneType"), ([1], "list")])
def test_sanitize_result_must_be_a_number(result, name):
    class Broken(Tree):
        @staticmethod
        def _sanitize_size(size):
            return result

    tree = Broken()
    for call in (lambda: tree.insert(1, None), lambda: tree.remove_ge(1)):
        with pytest.raises(TypeError, match=f"^Expected int, got {name}$"):
            call()
    assert tree.size() == 0


@pytest.mark.parametrize(
    ("method", "doc", "returns"),
    [
        ("_sanitize_size", "Validate size.", "int"),
        ("insert", "Insert block into tree.", "bool"),
        ("get_write_lock", "Return the tree's writer/reader mutex (threading.Lock).", None),
        ("find_best_fit", "Find best-fit block (synchronized read).", "Optional[MemoryBlock]"),
        (
            "find_all_exact",
            "Find all blocks of exact size (synchronized read).",
            "List[MemoryBlock]",
        ),
        ("delete", "Delete specific block.", "bool"),
        (
            "remove_ge",
            "Remove and return best-fit block >= size.",
            "Tuple[Optional[int], Optional[MemoryBlock]]",
        ),
        ("get_stats", "Get tree statistics.", "Dict[str, Any]"),
        ("size", "Get total block count.", "int"),
        ("clear", "Clear all blocks.", "None"),
        ("get_size_distribution", "Get size distribution.", "Dict[int, int]"),
        ("reset_circuit_breaker", "Reset circuit breaker stats.", "None"),
        (
            "get_statistics",
            "Get timing statistics (empty for sampling mode).",
            "Dict[int, List[float]]",
        ),
    ],
)
def test_method_docstrings_and_return_annotations(method, doc, returns):
    function = getattr(Tree, method)
    assert function.__doc__.splitlines()[0] == doc
    assert function.__annotations__.get("return") == returns


def test_parameter_annotations_and_defaults():
    assert Tree.insert.__annotations__ == {"size": "int", "block": "MemoryBlock", "return": "bool"}
    assert Tree.find_best_fit.__annotations__["alignment"] == "int"
    assert Tree.find_best_fit.__defaults__ == (1,)
    assert Tree.insert.__defaults__ is None
    assert isinstance(Tree.__dict__["_sanitize_size"], staticmethod)
