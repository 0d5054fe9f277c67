import pytest

from morvane.memory import brantor

Tree = brantor.FastRedBlackTree


class Block:
    """A block compared by identity, named for readable failures."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return f"Block({self.name!r})"


@pytest.fixture
def sized(tree):
    """A tree holding one block of each of the sizes 64, 128 and 256."""
    stored = {size: Block(size) for size in (64, 128, 256)}
    for size, block in stored.items():
        tree.insert(size, block)
    return tree, stored


@pytest.mark.parametrize(
    ("given", "expected"),
    [(0, 0), (10, 10), (10.9, 10), (-0.5, 0), (True, 1), (2**70, 2**70)],
)
def test_sanitize_size_converts_numbers(given, expected):
    result = Tree._sanitize_size(given)
    assert result == expected and type(result) is int


def test_operations_convert_sizes_like_sanitize(tree):
    tree.insert(10.9, "float")
    tree.insert(True, "bool")
    tree.insert(2.0**63, "big float")
    assert tree.get_size_distribution().keys() == {10, 1, 2**63}
    assert tree.find_all_exact(10.2) == ["float"]
    assert tree.delete(1.5, "bool") is True
    assert tree.remove_ge(False) == (10, "float")


@pytest.mark.parametrize(("given", "shown"), [(-1, "-1"), (-5.5, "-5"), (-(2**70), str(-(2**70)))])
def test_sanitize_size_rejects_negatives(given, shown):
    with pytest.raises(ValueError) as raised:
        Tree._sanitize_size(given)
    assert str(raised.value) == "Invalid size: " + shown


@pytest.mark.parametrize("bad", ["10", None, [1], b"1"])
def test_sizes_that_are_not_numbers(tree, bad):
    with pytest.raises(TypeError) as raised:
        Tree._sanitize_size(bad)
    message = f"Argument 'size' has incorrect type (expected int, got {type(bad).__name__})"
    assert str(raised.value) == message
    for call in (
        lambda: tree.insert(bad, None),
        lambda: tree.delete(bad, None),
        lambda: tree.find_best_fit(bad),
        lambda: tree.find_all_exact(bad),
        lambda: tree.remove_ge(bad),
    ):
        with pytest.raises(TypeError, match=r"^Argument 'size' has incorrect type"):
            call()
    assert tree.get_stats()["total_searches"] == 0


def test_negative_sizes_give_empty_results_except_insert(tree):
    tree.insert(0, "zero")
    with pytest.raises(ValueError, match="^Invalid size: -1$"):
        tree.insert(-1, "x")
    assert tree.delete(-1, "zero") is False
    assert tree.find_best_fit(-1) is None
    assert tree.find_all_exact(-1) == []
    assert tree.remove_ge(-1) == (None, None)
    stats = tree.get_stats()
    assert (stats["total_searches"], stats["total_blocks"], tree.size()) == (0, 1, 1)


def test_sanitize_value_error_subclasses_also_give_empty_results():
    class Picky(Tree):
        @staticmethod
        def _sanitize_size(size):
            raise UnicodeError("no sizes today")  # a ValueError subclass

    tree = Picky()
    assert tree.find_best_fit(1) is None
    assert tree.remove_ge(1) == (None, None)
    with pytest.raises(UnicodeError):
        tree.insert(1, None)


@pytest.mark.parametrize("size", [2**64, 10**30])
def test_sizes_beyond_64_bits_overflow(tree, size):
    for call in (
        lambda: tree.insert(size, None),
        lambda: tree.delete(size, None),
        lambda: tree.find_best_fit(size),
        lambda: tree.find_all_exact(size),
        lambda: tree.remove_ge(size),
    ):
        with pytest.raises(OverflowError):
            call()
    assert tree.get_stats()["total_searches"] == 0
    assert tree.read_lock_acquisitions == 1  # only the get_stats call above


def test_largest_and_smallest_sizes(tree):
    tree.insert(2**64 - 1, "last")
    tree.insert(0, "first")
    assert tree.find_best_fit(0) == "first"
    assert tree.find_best_fit(1) == "last"
    assert tree.remove_ge(2**63) == (2**64 - 1, "last")


@pytest.mark.parametrize(
    ("request_size", "expected"),
    [(0, 64), (64, 64), (100, 128), (128, 128), (129, 256), (256, 256)],
)
def test_best_fit(sized, request_size, expected):
    tree, stored = sized
    assert tree.find_best_fit(request_size) is stored[expected]
    assert tree.find_best_fit(request_size, 4096) is stored[expected]
    assert tree.size() == 3


def test_best_fit_alignment_is_checked_but_unused(sized):
    tree, stored = sized
    assert tree.find_best_fit(size=100, alignment=3.5) is stored[128]
    with pytest.raises(TypeError, match="Argument 'alignment' has incorrect type"):
        tree.find_best_fit(64, alignment="x")
    assert tree.find_best_fit(257) is None


def test_remove_ge_takes_the_best_fit_out(sized):
    tree, stored = sized
    assert tree.remove_ge(100) == (128, stored[128])
    assert tree.size() == 2
    assert tree.remove_ge(300) == (None, None)
    assert tree.remove_ge(100) == (256, stored[256])
    assert tree.get_size_distribution() == {64: 1}


def test_same_size_groups_in_chain_order(tree):
    a, b, c = Block("a"), Block("b"), Block("c")
    for block in (a, b, c):
        assert tree.insert(64, block) is True
    assert tree.find_all_exact(64) == [a, c, b]
    assert tree.get_stats()["height"] == 1
    assert [tree.remove_ge(64) for _ in range(4)] == [(64, a), (64, c), (64, b), (None, None)]


def test_delete_unlinks_one_entry(tree):
    a, b, c = Block("a"), Block("b"), Block("c")
    for block in (a, b, c):
        tree.insert(64, block)
    assert tree.delete(64, c) is True
    assert tree.delete(64, c) is False
    assert tree.delete(65, a) is False
    assert tree.find_all_exact(64) == [a, b]
    assert tree.delete(64, a) is True  # the head: b is promoted
    assert tree.find_all_exact(64) == [b]
    assert tree.delete(64, b) is True
    assert tree.get_size_distribution() == {}
    stats = tree.get_stats()
    assert (stats["total_deletions"], stats["total_blocks"], stats["node_count"]) == (3, 0, 0)


def test_same_block_inserted_twice_is_stored_twice(tree):
    block = Block("twice")
    tree.insert(8, block)
    tree.insert(8, block)
    assert tree.find_all_exact(8) == [block, block]
    assert tree.delete(8, block) and tree.delete(8, block)
    assert not tree.delete(8, block)


class Equal:
    """Equal to whatever it is compared with, or raising from ==, as configured."""

    def __init__(self, outcome=True):
        self.outcome = outcome

    def __eq__(self, other):
        if isinstance(self.outcome, Exception):
            raise self.outcome
        return self.outcome

    __hash__ = None


class Untruthful:
    def __bool__(self):
        raise RuntimeError("no truth")


def test_delete_compares_stored_block_first(tree):
    stored = Equal(True)
    tree.insert(64, stored)
    assert tree.delete(64, Equal(False)) is True  # stored == argument decides
    tree.insert(64, Block("head"))
    tree.insert(64, Equal(True))
    assert tree.delete(64, Equal(False)) is True  # chain entries compare the same way
    assert tree.size() == 1


@pytest.mark.parametrize(
    ("outcome", "error"), [(KeyError("eq failed"), KeyError), (Untruthful(), RuntimeError)]
)
def test_failing_comparison_leaves_tree_unchanged(tree, outcome, error):
    tree.insert(64, Block("head"))
    tree.insert(64, Equal(outcome))
    with pytest.raises(error):
        tree.delete(64, Block("other"))
    assert tree.size() == 2
    assert tree.get_stats()["total_deletions"] == 0
    assert tree.remove_ge(0)[0] == 64  # the lock was released


def test_none_is_a_storable_block(tree):
    tree.insert(64, None)
    assert tree.find_best_fit(64) is None
    assert tree.size() == 1
    assert tree.delete(64, None) is True
    tree.insert(64, None)
    assert tree.remove_ge(64) == (64, None)
    assert tree.size() == 0


def test_size_len_bool_repr(tree, blocks):
    assert not tree and len(tree) == 0 and tree.size() == 0
    assert repr(tree) == "FastRedBlackTree(blocks=0, native=True)"
    for block in blocks(3):
        tree.insert(12, block)
    assert tree and len(tree) == 3 and tree.size() == 3
    assert repr(tree) == "FastRedBlackTree(blocks=3, native=True)"


def test_clear_empties_and_the_tree_stays_usable(tree, blocks):
    for size, block in enumerate(blocks(50)):
        tree.insert(size % 7, block)
    tree.reset_circuit_breaker()
    assert tree.clear() is None
    assert tree.size() == 0 and tree.get_size_distribution() == {}
    stats = tree.get_stats()
    assert "circuit_breaker_trips" not in stats
    assert (stats["total_insertions"], stats["node_count"], stats["height"]) == (0, 0, 0)
    tree.insert(5, "again")
    assert tree.remove_ge(0) == (5, "again")
    Tree().clear()


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((1,), {}, r"^insert\(\) takes exactly 2 positional arguments \(1 given\)$"),
        ((1, 2, 3), {}, r"^insert\(\) takes exactly 2 positional arguments \(3 given\)$"),
        ((1, 2), {"blok": 2}, r"^insert\(\) got an unexpected keyword argument 'blok'$"),
        ((1, 2), {"size": 1}, r"^insert\(\) got multiple values for keyword argument 'size'$"),
    ],
)
def test_insert_argument_errors(tree, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        tree.insert(*args, **kwargs)
    assert tree.size() == 0


def test_keyword_arguments(tree):
    assert tree.insert(block="b", size=3) is True
    assert tree.find_all_exact(size=3) == ["b"]
    assert tree.delete(size=3, block="b") is True
    assert Tree(sample_rate=5).get_stats()["total_blocks"] == 0


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        (-1, OverflowError, "^can't convert negative value to uint32_t$"),
        (2**32, OverflowError, "^value too large to convert to uint32_t$"),
        ("5", TypeError, "an integer is required"),
    ],
)
def test_sample_rate_conversion_errors(value, error, message):
    with pytest.raises(error, match=message):
        Tree(value)


def test_constructor_argument_count():
    with pytest.raises(TypeError, match=r"^__cinit__\(\) takes at most 1 positional argument"):
        Tree(1, 2)
    Tree(2**32 - 1)
    Tree(7.9)


@pytest.mark.parametrize(
    "method",
    [
        "get_stats",
        "get_statistics",
        "get_size_distribution",
        "reset_circuit_breaker",
        "get_write_lock",
        "size",
        "clear",
    ],
)
def test_argument_free_methods_refuse_arguments(tree, method):
    with pytest.raises(TypeError):
        getattr(tree, method)(1)
    with pytest.raises(TypeError):
        getattr(tree, method)(x=1)


def test_delete_stops_when_a_comparison_lets_another_writer_in(tree):
    class Meddling:
        """Compares by letting another writer take the group's head out meanwhile."""

        def __eq__(self, other):
            lock = tree.get_write_lock()
            lock.release()
            try:
                tree.remove_ge(0)
            finally:
                lock.acquire()
            return False

        __hash__ = None

    tree.insert(64, Meddling())
    tree.insert(64, "second")
    with pytest.raises(RuntimeError, match="^FastRedBlackTree changed during delete$"):
        tree.delete(64, "second")
    assert tree.find_all_exact(64) == ["second"]
    assert tree.size() == tree.get_stats()["total_blocks"] == 1
