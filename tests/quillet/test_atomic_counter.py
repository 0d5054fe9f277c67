import pytest
from hypothesis import given
from hypothesis import strategies as st

from morvane.memory import quillet

C = quillet.AtomicCounter
MAX = 2**63 - 1
MIN = -(2**63)


@pytest.mark.parametrize(
    "make, value",
    [
        (lambda: C(), 0),
        (lambda: C(initial_value=5), 5),
        (lambda: C(2.9), 2),
        (lambda: C(True), 1),
        (lambda: C(MIN), MIN),
    ],
)
def test_initial_value(make, value):
    assert make().load() == value


# (start, operation, result, value left)
OPERATIONS = [
    (7, lambda c: c.increment(), 8, 8),
    (7, lambda c: c.increment(delta=5), 12, 12),
    (7, lambda c: c.increment(-3), 4, 4),
    (7, lambda c: c.decrement(), 6, 6),
    (7, lambda c: c.decrement(-2), 9, 9),
    (7, lambda c: c.fetch_and_add(10), 7, 17),
    (7, lambda c: c.fetch_and_add(delta=-10), 7, -3),
    (7, lambda c: c.compare_and_swap(7, 9), True, 9),
    (7, lambda c: c.compare_and_swap(8, 9), False, 7),
    (7, lambda c: c.compare_and_swap(expected=7, new_value=-1), True, -1),
    (7, lambda c: c.store(-4), None, -4),
    (7, lambda c: c.load(), 7, 7),
    # Two's complement arithmetic wraps without an error, results included.
    (MAX, lambda c: c.increment(), MIN, MIN),
    (MIN, lambda c: c.decrement(), MAX, MAX),
    (MAX, lambda c: c.fetch_and_add(1), MAX, MIN),
    (0, lambda c: c.decrement(MIN), MIN, MIN),
    (-1, lambda c: c.increment(MIN), MAX, MAX),
    (MAX, lambda c: c.increment(MAX), -2, -2),
    (MIN, lambda c: c.compare_and_swap(MIN, MAX), True, MAX),
]


@pytest.mark.parametrize("start, operation, result, left", OPERATIONS)
def test_operations(start, operation, result, left):
    counter = C(start)
    outcome = operation(counter)
    assert outcome == result and type(outcome) is type(result)
    assert counter.load() == left


def test_overflowing_store_leaves_the_value():
    counter = C(3)
    with pytest.raises(OverflowError):
        counter.store(2**63)
    with pytest.raises(TypeError, match="^an integer is required$"):
        counter.store("1")
    assert counter.load() == 3


def test_counters_are_independent():
    first, second = C(1), C(1)
    first.increment(10)
    assert (first.load(), second.load()) == (11, 1)


def test_subclass_overrides_are_used_and_base_methods_still_work():
    class Doubling(C):
        def increment(self, delta=1):
            return super().increment(2 * delta)

    counter = Doubling(1)
    assert counter.increment(3) == 7
    assert counter.py_increment(1) == 8  # the alias is the base method
    assert Doubling.py_increment is C.increment


def test_two_threads_of_a_million_increments(threaded):
    counter = C()

    def work(_):
        increment = counter.increment
        for _ in range(1_000_000):
            increment()

    threaded(work, 2)
    assert counter.load() == 2_000_000


def test_mixed_operations_from_eight_threads_end_at_the_exact_total(threaded):
    counter = C(1000)
    rounds = 20_000

    def work(index):
        added = 0
        for step in range(rounds):
            kind = (step + index) % 4
            if kind == 0:
                added += 3
                counter.increment(3)
            elif kind == 1:
                added -= 2
                counter.decrement(2)
            elif kind == 2:
                added += 5
                counter.fetch_and_add(5)
            else:
                while True:
                    seen = counter.load()
                    if counter.compare_and_swap(seen, seen + 7):
                        added += 7
                        break
        return added

    added = threaded(work, 8)
    assert counter.load() == 1000 + sum(added)


def test_compare_and_swap_hands_each_value_to_one_thread(threaded):
    counter = C(0)
    target = 40_000

    def work(_):
        won = []
        while True:
            seen = counter.load()
            if seen >= target:
                return won
            if counter.compare_and_swap(seen, seen + 1):
                won.append(seen)

    claims = [value for won in threaded(work, 8) for value in won]
    assert sorted(claims) == list(range(target))


def wrapped(value):
    return (value + 2**63) % 2**64 - 2**63


int64 = st.integers(MIN, MAX)
steps = st.one_of(
    st.tuples(st.just("store"), int64),
    st.tuples(st.just("increment"), int64),
    st.tuples(st.just("decrement"), int64),
    st.tuples(st.just("fetch_and_add"), int64),
    st.tuples(st.just("compare_and_swap"), st.tuples(int64, int64)),
    st.tuples(st.just("compare_and_swap_current"), int64),
)


@given(start=int64, program=st.lists(steps, max_size=30))
def test_operations_follow_twos_complement_arithmetic(start, program):
    counter, model = C(start), start
    for name, argument in program:
        if name == "store":
            assert counter.store(argument) is None
            model = argument
        elif name == "increment":
            model = wrapped(model + argument)
            assert counter.increment(argument) == model
        elif name == "decrement":
            model = wrapped(model - argument)
            assert counter.decrement(argument) == model
        elif name == "fetch_and_add":
            assert counter.fetch_and_add(argument) == model
            model = wrapped(model + argument)
        elif name == "compare_and_swap":
            expected, new_value = argument
            assert counter.compare_and_swap(expected, new_value) is (expected == model)
            model = new_value if expected == model else model
        else:
            assert counter.compare_and_swap(model, argument) is True
            model = argument
        assert counter.load() == model
