"""Workload-characteristic change and the dominant recent pattern."""

import pytest

from morvane.plugins.analyzer import keldmar

change = keldmar.detect_workload_characteristics_change
dominant = keldmar.detect_dominant_pattern

UNCHANGED = (False, 0.0, 0.0, 0.0)


def analysis(parallel=0.5, cpu=0.5, memory=0.5):
    return {"parallelization_potential": parallel, "cpu_intensity": cpu, "memory_intensity": memory}


def windows(older, recent, key="parallelization_potential"):
    """Six analyses whose `key` takes the given older and recent values."""
    return [{**analysis(), key: value} for value in [*older, *recent]]


@pytest.mark.parametrize(
    "history, threshold, expected",
    [
        ([analysis()] * 5, 0.3, UNCHANGED),
        ([analysis()] * 6, 0.3, UNCHANGED),
        (windows([0, 0, 0], [1, 1, 1], "cpu_intensity"), 1.0, (False, 0.0, 1.0, 0.0)),
        (windows([0, 0, 0], [1, 1, 1], "cpu_intensity"), 0.99, (True, 0.0, 1.0, 0.0)),
        (windows([1, 1, 1], [0, 0, 0], "memory_intensity"), 0.99, (True, 0.0, 0.0, 1.0)),
        # Only the last six analyses count.
        ([analysis(parallel=9.0)] + windows([0, 0, 0], [0, 0, 0]), 0.3, UNCHANGED),
        # Booleans and ints add like floats.
        (windows([False] * 3, [True] * 3), 0.5, (True, 1.0, 0.0, 0.0)),
    ],
)
def test_change(history, threshold, expected):
    result = change(history, threshold)
    assert type(result) is tuple
    assert result == expected
    assert [type(value) for value in result] == [bool, float, float, float]


def test_parallel_rise_is_reported_within_rounding():
    changed, parallel, cpu, memory = change(windows([0.2] * 3, [0.8] * 3))
    assert changed is True
    assert parallel == pytest.approx(0.6)
    assert (cpu, memory) == (0.0, 0.0)


def test_missing_key_answers_unchanged_without_examining_later_entries():
    incomplete = analysis()
    del incomplete["cpu_intensity"]
    # The int at the front lies outside the last six and is never examined.
    assert change([7, analysis(), incomplete] + [analysis()] * 4) == UNCHANGED
    # Validation stops at the missing key, before the malformed newest entry.
    assert change([analysis(), incomplete] + [analysis()] * 3 + [7]) == UNCHANGED


@pytest.mark.parametrize(
    "bad_entry, message",
    [
        (None, "'NoneType' object is not iterable"),
        ([1, 2, 3], "Expected dict, got list"),
        (type("D", (dict,), {})(analysis()), "Expected dict, got D"),
    ],
)
def test_examined_entry_must_be_a_dict(bad_entry, message):
    with pytest.raises(TypeError) as info:
        change([analysis()] * 5 + [bad_entry])
    assert str(info.value) == message


@pytest.mark.parametrize(
    "history, message",
    [
        ((), "Argument 'pattern_history' has incorrect type (expected list, got tuple)"),
        (None, "object of type 'NoneType' has no len()"),
    ],
)
def test_history_type(history, message):
    with pytest.raises(TypeError) as info:
        change(history)
    assert str(info.value) == message


def test_threshold_is_converted_before_the_history_type_is_tested():
    with pytest.raises(TypeError, match="must be real number, not str"):
        change((), "x")


class Tagged:
    """A value whose addition to a float fails with its own tag."""

    def __init__(self, tag):
        self.tag = tag

    def __radd__(self, other):
        raise LookupError(self.tag)


def test_recent_sums_are_taken_before_older_ones_and_keys_in_order():
    history = [analysis(parallel=Tagged("older"))] + [analysis()] * 2
    history += [analysis(cpu=Tagged("recent cpu"), memory=Tagged("recent memory"))]
    history += [analysis(parallel=Tagged("newer"))] * 2
    with pytest.raises(LookupError, match="recent cpu"):
        change(history)


def test_values_must_add_to_a_float():
    with pytest.raises(TypeError, match="unsupported operand"):
        change([analysis(cpu="high")] * 6)

    class Odd:
        def __radd__(self, other):
            return "not a number"

    with pytest.raises(TypeError, match="must be real number, not str"):
        change([analysis(cpu=Odd())] * 6)


def test_entries_mutated_while_summed_stay_alive_and_missing_keys_raise():
    history = [analysis() for _ in range(6)]

    class Mutating:
        def __radd__(self, other):
            history.clear()  # the function keeps its own references to the entries
            del kept["memory_intensity"]
            return other + 1.0

    kept = history[5]
    history[3]["parallelization_potential"] = Mutating()
    with pytest.raises(KeyError, match="memory_intensity"):
        change(history)


def test_nan_never_counts_as_a_change():
    changed, parallel, _, _ = change(windows([0.0] * 3, [float("nan")] * 3))
    assert changed is False and parallel != parallel
    assert change(windows([0] * 3, [1] * 3), float("nan"))[0] is False


@pytest.mark.parametrize(
    "patterns, window_size, expected",
    [
        ([], 5, "mixed"),
        (["a"], 0, "mixed"),
        (["a"], -3, "mixed"),
        (["a"], -(2**31), "mixed"),
        (["a"], 2**31 - 1, "a"),
        (["a", "b", "b", "a"], 5, "a"),  # tie: "a" occurs first
        (["a", "b", "b", "a"], 3, "b"),
        (["x", "x", "x", "y", "z"], 2, "y"),
        (["x", "x", "x", "y", "z"], 5, "x"),
        ([None, None, "a"], 5, None),
        ([None, "a", "a"], 5, "a"),
        ([1, 2.0, "a"], 1, "a"),  # elements before the window are never examined
        (["a", "b", "b"], 2.9, "b"),  # a float window size is truncated
        (["a" * 3, "".join(["a", "aa"])], 5, "aaa"),  # equal names, distinct objects
    ],
)
def test_dominant(patterns, window_size, expected):
    assert dominant(patterns, window_size) == expected


def test_dominant_default_window_is_five():
    assert dominant(["b"] * 4 + ["a"] * 5) == "a"
    assert dominant(["b"] * 3 + ["a"] * 2 + ["b"] * 3) == "b"
    assert dominant(["a"] * 6 + ["b", "c", "b", "c", "d"]) == "b"


@pytest.mark.parametrize(
    "patterns, window_size, error, message",
    [
        (["a", 1], 5, TypeError, "Expected str, got int"),
        (["a", type("S", (str,), {})("a")], 5, TypeError, "Expected str, got S"),
        ((), 5, TypeError, "Argument 'patterns' has incorrect type (expected list, got tuple)"),
        (None, 5, TypeError, "object of type 'NoneType' has no len()"),
        ((), "5", TypeError, "an integer is required"),
        ((), 2**31, OverflowError, "value too large to convert to int"),
        ((), -(2**31) - 1, OverflowError, "value too large to convert to int"),
    ],
)
def test_dominant_errors(patterns, window_size, error, message):
    with pytest.raises(error) as info:
        dominant(patterns, window_size)
    assert str(info.value) == message
