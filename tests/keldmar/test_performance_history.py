"""Degradation and trend over (timestamp, metric) histories."""

import math

import pytest

from morvane.plugins.analyzer import keldmar

degraded = keldmar.detect_performance_degradation
trend = keldmar.calculate_performance_trend


def flat(count, metric, start=0):
    return [(float(start + i), metric) for i in range(count)]


@pytest.mark.parametrize(
    "history, baseline, threshold, window_start, expected",
    [
        (None, 100.0, 0.15, 0.0, False),
        ([], 100.0, 0.15, 0.0, False),
        (flat(4, 10.0), 100.0, 0.15, 0.0, False),  # four entries are never enough
        (flat(5, 10.0), 100.0, 0.15, 0.0, True),
        (flat(5, 10.0), 0.0, 0.15, 0.0, False),
        (flat(5, 10.0), -100.0, 0.15, 0.0, False),
        (flat(5, 80.0), 100.0, 0.15, 0.0, True),
        (flat(5, 85.0), 100.0, 0.15, 0.0, False),  # a drop equal to the threshold
        (flat(5, 120.0), 100.0, -0.1, 0.0, False),  # above the baseline
        (flat(10, 10.0), 100.0, 0.15, 6.0, False),  # only four in the window
        (flat(10, 10.0), 100.0, 0.15, 5.0, True),  # the start itself is in the window
        # Entries before the window do not drag the mean.
        (flat(5, 500.0) + flat(5, 10.0, start=10), 100.0, 0.15, 10.0, True),
        (flat(5, 10.0) + flat(5, 500.0, start=10), 100.0, 0.15, 10.0, False),
        # Unsorted timestamps: membership is per entry.
        ([(9, 10), (1, 500), (8, 10), (7, 10), (2, 500), (6, 10), (5, 10)], 100.0, 0.15, 5, True),
        # Integers and lists are read like floats and tuples.
        ([[i, 10] for i in range(5)], 100, 0, 0, True),
    ],
)
def test_degradation(history, baseline, threshold, window_start, expected):
    assert degraded(history, baseline, threshold, window_start) is expected


@pytest.mark.parametrize(
    "history, window_start, expected",
    [
        (None, 0.0, 0.0),
        ([], 0.0, 0.0),
        ([(0, 1), (1, 2)], 0.0, 0.0),
        ([(0, 1), (1, 2), (2, 3)], 0.0, 0.5),
        ([(0, 3), (1, 2), (2, 1)], 0.0, -0.5),
        ([(0, 1), (1, 10), (2, 100)], 0.0, 1.0),  # clamped
        ([(0, 100), (1, 10), (2, 1)], 0.0, -1.0),
        ([(5, 1), (5, 2), (5, 3)], 0.0, 0.0),  # no time spread
        ([(0, -1), (1, 0), (2, 1)], 0.0, 0.0),  # mean metric zero
        ([(0, -3), (1, -2), (2, -1)], 0.0, -0.5),  # sign follows the mean
        ([(0, 100), (1, 1), (2, 2), (3, 3)], 1.0, 0.5),  # window start inclusive
        ([(0, 100), (1, 1), (2, 2), (3, 3)], 1.5, 0.0),  # two window points only
        ([(2, 3), (0, 1), (1, 2)], 0.0, 0.5),  # unsorted
        ([(1e9, 1), (1e9 + 1, 2), (1e9 + 2, 3)], 0.0, 0.5),  # large clock
    ],
)
def test_trend(history, window_start, expected):
    result = trend(history, window_start)
    assert type(result) is float
    assert result == pytest.approx(expected, abs=1e-12)


class Pair:
    """An iterable that is neither tuple nor list."""

    def __init__(self, *items):
        self.items = items

    def __iter__(self):
        return iter(self.items)


def failing_after_two():
    yield 0.0
    yield 1.0
    raise RuntimeError("third item")


# Every reader of (timestamp, value) histories, called with a history of ten good entries
# around the entry under test so that every reader examines all of it.
READERS = {
    "degradation": lambda h: degraded(h, 100.0, 0.15, 50.0),
    "trend": lambda h: trend(h, 50.0),
    "prediction": lambda h: keldmar.predict_resource_requirements(h, 10.0),
}


def around(entry):
    return [(0.0, 1.0)] * 5 + [entry] + [(float(i), 1.0) for i in range(1, 6)]


@pytest.mark.parametrize("reader", READERS.values(), ids=READERS.keys())
@pytest.mark.parametrize(
    "entry, error, message",
    [
        ((1.0, 2.0, 3.0), ValueError, "too many values to unpack (expected 2)"),
        ([1.0, 2.0, 3.0], ValueError, "too many values to unpack (expected 2)"),
        (Pair(1.0, 2.0, 3.0), ValueError, "too many values to unpack (expected 2)"),
        ((1.0,), ValueError, "need more than 1 value to unpack"),
        ([], ValueError, "need more than 0 values to unpack"),
        (Pair(1.0), ValueError, "need more than 1 value to unpack"),
        (Pair(), ValueError, "need more than 0 values to unpack"),
        (7, TypeError, "'int' object is not iterable"),
        (None, TypeError, "'NoneType' object is not iterable"),
        (("x", 1.0), TypeError, "must be real number, not str"),
        ((1.0, "x"), TypeError, "must be real number, not str"),
        (("x", None), TypeError, "must be real number, not str"),  # timestamp first
        ((1.0, 10**400), OverflowError, "int too large to convert to float"),
    ],
)
def test_malformed_entry_raises_even_before_the_window(reader, entry, error, message):
    with pytest.raises(error) as info:
        reader(around(entry))
    assert str(info.value) == message


@pytest.mark.parametrize("reader", READERS.values(), ids=READERS.keys())
def test_iteration_errors_propagate(reader):
    class Failing:
        def __iter__(self):
            return failing_after_two()

    with pytest.raises(RuntimeError, match="third item"):
        reader(around(Failing()))


@pytest.mark.parametrize("reader", READERS.values(), ids=READERS.keys())
def test_first_malformed_entry_in_list_order_wins(reader):
    history = around((1.0, 2.0, 3.0))
    history[7] = ("x", 1.0)
    with pytest.raises(ValueError):
        reader(history)


@pytest.mark.parametrize(
    "reader, history, expected",
    [
        (READERS["degradation"], [(1.0, 2.0, 3.0)] * 4, False),
        (READERS["trend"], [(1.0, 2.0, 3.0)] * 2, 0.0),
    ],
)
def test_short_histories_are_not_examined(reader, history, expected):
    assert reader(history) == expected


def test_degradation_with_non_positive_baseline_examines_nothing():
    assert degraded([(1.0, 2.0, 3.0)] * 10, 0.0, 0.15, 0.0) is False


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: degraded((), 1.0, 0.1, 0.0), "(expected list, got tuple)"),
        (lambda: trend((), 0.0), "(expected list, got tuple)"),
        (lambda: degraded(type("L", (list,), {})(), 1.0, 0.1, 0.0), "(expected list, got L)"),
        (lambda: trend(type("L", (list,), {})(), 0.0), "(expected list, got L)"),
    ],
)
def test_history_must_be_exactly_a_list(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == "Argument 'performance_history' has incorrect type " + message


@pytest.mark.parametrize(
    "call",
    [
        lambda: degraded((), "x", 0.1, 0.0),
        lambda: degraded((), 1.0, "x", 0.0),
        lambda: degraded((), 1.0, 0.1, "x"),
        lambda: trend((), "x"),
    ],
)
def test_numbers_are_converted_before_the_history_type_is_tested(call):
    with pytest.raises(TypeError, match="must be real number, not str"):
        call()


class Clearing:
    """A number whose conversion empties the history being read."""

    def __init__(self, history):
        self.history = history

    def __float__(self):
        self.history.clear()
        return 0.0


@pytest.mark.parametrize("reader", READERS.values(), ids=READERS.keys())
def test_history_shrinking_while_read_raises_index_error(reader):
    history = around((0.0, 1.0))
    history[5] = (Clearing(history), 1.0)
    with pytest.raises(IndexError, match="list index out of range"):
        reader(history)


def test_entry_emptied_while_converted_keeps_its_items():
    class EmptyingEntry:
        def __init__(self):
            self.entry = None

        def __float__(self):
            self.entry.clear()
            return 10.0

    stamp = EmptyingEntry()
    entry = [stamp, 10.0]
    stamp.entry = entry
    assert degraded(flat(4, 10.0) + [entry], 100.0, 0.15, 0.0) is True


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: degraded(flat(5, 10.0), math.nan, 0.15, 0.0), False),
        (lambda: degraded(flat(5, 10.0), 100.0, math.nan, 0.0), False),
        (lambda: degraded(flat(5, 10.0), 100.0, 0.15, math.nan), False),
        (lambda: degraded(flat(4, 10.0) + [(9.0, math.nan)], 100.0, 0.15, 0.0), False),
        (lambda: trend([(0, 1), (1, math.nan), (2, 3)], 0.0), 0.0),
        (lambda: trend([(0, 1), (1, 2), (2, 3)], math.nan), 0.0),
        (lambda: trend([(0, 1), (1, math.inf), (2, 3)], 0.0), 0.0),
    ],
)
def test_nan_gives_the_neutral_answer(call, expected):
    assert call() == expected


class Number:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value)


class PairTuple(tuple):
    pass


SHAPES = {
    "float tuples": lambda t, m: (float(t), float(m)),
    "int tuples": lambda t, m: (int(t), int(m)),
    "lists": lambda t, m: [t, m],
    "iterables": lambda t, m: Pair(t, m),
    "tuple subclass": lambda t, m: PairTuple((t, m)),
    "objects with __float__": lambda t, m: (Number(t), Number(m)),
    "mixed": lambda t, m: (float(t), Number(m)),
}


@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
def test_every_entry_shape_reads_the_same(shape):
    points = [(0, 10), (1, 12), (2, 9), (3, 7), (4, 8), (5, 6), (6, 5), (7, 4), (8, 4), (9, 3)]
    history = [shape(t, m) for t, m in points]
    assert degraded(history, 12.0, 0.3, 2) is True
    assert trend(history, 2) == pytest.approx(-0.14492753623188406, abs=1e-15)
    if isinstance(history[0], Pair):
        return  # prediction indexes its first and last entries, which a bare iterable cannot
    assert keldmar.predict_resource_requirements(history, 18.0) == (20, 136, pytest.approx(0.08))
