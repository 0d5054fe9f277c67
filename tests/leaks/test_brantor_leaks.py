"""Every public operation of FastRedBlackTree, repeated, on its normal and error paths."""

import pytest

from morvane.memory import brantor

Tree = brantor.FastRedBlackTree


class EqualToAll:
    """Equal to any block, so `delete` matches it to whatever is stored."""

    def __eq__(self, other):
        return True

    __hash__ = object.__hash__


class Sanitizing(Tree):
    """Validation through an override, the path subclasses take."""

    def _sanitize_size(self, size):
        return size


def tree_cases(k):
    tree = Tree(sample_rate=1)
    a, b, c = k.Token(1), k.Token(2), k.Token(3)
    for number in range(50):  # a few levels of tree around the keys used
        tree.insert(number * 64 + 1, c)

    def insert_and_remove():
        for block in (a, b, c):
            tree.insert(64, block)
        assert tree.remove_ge(64) == (64, a)
        assert tree.delete(64, b)
        assert tree.delete(64, c)
        assert not tree.delete(64, c)

    def reads():
        tree.insert(2**64 - 1, a)
        tree.find_best_fit(2**64 - 1)
        tree.find_best_fit(100, alignment=4096)
        tree.find_all_exact(2**64 - 1)
        tree.get_size_distribution()
        tree.get_stats()
        tree.get_statistics()
        tree.reset_circuit_breaker()
        tree.get_write_lock()
        tree.read_lock_acquisitions = tree.read_lock_acquisitions
        tree.size(), len(tree), bool(tree), repr(tree)
        assert tree.remove_ge(2**64 - 1) == (2**64 - 1, a)

    def delete_by_equality():
        tree.insert(7, a)
        assert tree.delete(7, EqualToAll())

    def clear_full_tree():
        doomed = Tree()
        for number in range(20):
            doomed.insert(number % 5, a)
        doomed.clear()
        doomed.insert(1, b)

    def destroy_full_tree():
        doomed = Tree(0)
        for number in range(20):
            doomed.insert(number % 5, a)

    sanitizing = Sanitizing()

    def through_override():
        sanitizing.insert(5, a)
        sanitizing.find_best_fit(5)
        sanitizing.find_all_exact(5)
        assert sanitizing.remove_ge(5) == (5, a)
        len(sanitizing)

    def failing_comparison():
        tree.insert(9, a)
        try:
            tree.delete(9, k.Failing())
        except ArithmeticError:
            pass
        assert tree.remove_ge(9) == (9, a)

    return {
        "construct": (lambda: Tree(sample_rate=5), []),
        "insert_and_remove": (insert_and_remove, [a, b, c]),
        "reads": (reads, [a]),
        "delete_by_equality": (delete_by_equality, [a]),
        "clear_full_tree": (clear_full_tree, [a, b]),
        "destroy_full_tree": (destroy_full_tree, [a]),
        "subclass_override": (through_override, [a]),
        "comparison_raises": (failing_comparison, [a]),
        "negative_sizes": (
            lambda: (
                tree.find_best_fit(-1),
                tree.find_all_exact(-1),
                tree.delete(-1, a),
                tree.remove_ge(-1),
            ),
            [a],
        ),
        "insert_negative": (k.raises(ValueError, tree.insert, -1, a), [a]),
        "insert_too_large": (k.raises(OverflowError, tree.insert, 2**64, a), [a]),
        "insert_not_a_number": (k.raises(TypeError, tree.insert, "1", a), [a]),
        "size_raises": (k.raises(ArithmeticError, tree.insert, k.Failing(), a), [a]),
        "alignment_not_a_number": (
            k.raises(TypeError, tree.find_best_fit, 1, alignment="x"),
            [],
        ),
        "unknown_keyword": (k.raises(TypeError, tree.insert, 1, block=a, other=a), [a]),
        "sample_rate_negative": (k.raises(OverflowError, Tree, -1), []),
        "delete_lock_attribute": (
            k.raises(NotImplementedError, delattr, tree, "read_lock_acquisitions"),
            [],
        ),
        "assign_negative_count": (
            k.raises(OverflowError, setattr, tree, "read_lock_acquisitions", -1),
            [],
        ),
    }


def test_repeated_operations_leave_nothing_behind(kit):
    kit.check_all(tree_cases(kit))


@pytest.mark.parametrize("rate", [0, 1, 100])
def test_sampling_counters_are_renewed_without_leaking(kit, rate):
    tree, block = Tree(rate), kit.Token()

    def cycle():
        for size in range(10):
            tree.insert(size, block)
        tree.get_stats()
        tree.clear()

    kit.check_steady(cycle, [block])
