"""Whether to adapt, whether to wait, and how urgent it is."""

import math

import pytest

from morvane.plugins.analyzer import keldmar

beneficial = keldmar.is_adaptation_beneficial
skip = keldmar.should_skip_adaptation
urgency = keldmar.calculate_adaptation_urgency


@pytest.mark.parametrize(
    "args, expected",
    [
        (("a", "a", 1.0, 1.0, 0.1, 1), False),  # same pool
        ((None, None, 1.0, 1.0, 0.1, 0), False),
        ((None, "b", 1.0, 1.0, 0.1, 0), True),
        (("a", None, 1.0, 1.0, 0.1, 0), True),
        (("a", "b", 1.0, 0.59, 0.1, 0), False),  # below the default confidence
        (("a", "b", 1.0, 0.6, 0.1, 0), True),  # confidence boundary is inclusive
        (("a", "b", 1.0, 0.5, 0.1, 0, 1.1, 0.5), True),
        (("a", "b", 0.5, 1.0, 0.1, 0), False),  # trigger 0 needs more than 0.5
        (("a", "b", 0.51, 1.0, 99.0, 0, 50.0), True),
        (("a", "b", 0.55, 1.0, 0.5, 1), False),  # 1.1 * 0.5
        (("a", "b", 0.56, 1.0, 0.5, 1), True),
        (("a", "b", 0.56, 1.0, 0.5, 1, 1.2), False),
        (("a", "b", 0.6, 1.0, 0.0, 1), False),  # no estimate: 0.6 to beat
        (("a", "b", 0.61, 1.0, 0.0, 1), True),
        (("a", "b", 0.61, 1.0, -2.0, -5), True),
        (("a", "b", 1.0, math.nan, 0.5, 1), False),
        (("a", "b", math.nan, 1.0, 0.5, 1), False),
        (("a", "b", 1.0, 1.0, 0.5, 1, math.nan), False),
        (("a", "b", 1.0, 1.0, 0.5, 1, 1.1, math.nan), False),
        (("a", "b", 1.0, 1.0, 0.5, True), True),  # bool is an int
    ],
)
def test_beneficial(args, expected):
    assert beneficial(*args) is expected


def test_beneficial_by_keyword():
    assert beneficial(
        current_pool="a",
        recommended_pool="b",
        recommendation_score=0.7,
        recommendation_confidence=0.7,
        current_performance_estimate=0.5,
        trigger_code=1,
        min_improvement_ratio=1.3,
        min_confidence=0.7,
    )


@pytest.mark.parametrize(
    "args, error, message",
    [
        (
            (1, "b", 1.0, 1.0, 0.1, 0),
            TypeError,
            "Argument 'current_pool' has incorrect type (expected str, got int)",
        ),
        (
            ("a", type("S", (str,), {})("b"), 1.0, 1.0, 0.1, 0),
            TypeError,
            "Argument 'recommended_pool' has incorrect type (expected str, got S)",
        ),
        (
            (1, 2, 1.0, 1.0, 0.1, 0),
            TypeError,
            "Argument 'current_pool' has incorrect type (expected str, got int)",
        ),
        # Numbers are converted before the pools are checked, in parameter order.
        ((1, 2, 1.0, 1.0, 0.1, 0, 1.1, "x"), TypeError, "must be real number, not str"),
        ((1, 2, "x", 1.0, 0.1, "y"), TypeError, "must be real number, not str"),
        ((1, 2, 1.0, 1.0, 0.1, "y"), TypeError, "an integer is required"),
        ((1, 2, 1.0, 1.0, 0.1, 2**31), OverflowError, "value too large to convert to int"),
    ],
)
def test_beneficial_errors(args, error, message):
    with pytest.raises(error) as info:
        beneficial(*args)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, expected",
    [
        ((100.0, 105.0, 5.0), False),  # exactly the interval has elapsed
        ((100.0, 104.9, 5.0), True),
        ((100.0, 200.0, 5.0), False),
        ((100.0, 90.0, 0.0), True),  # clock went backwards
        ((100.0, 100.0, 0.0), False),
        ((100.0, math.nan, 5.0), True),  # cannot tell: wait
        ((100, 105, 5), False),
    ],
)
def test_skip(args, expected):
    assert skip(*args) is expected


class Truthy:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@pytest.mark.parametrize(
    "args, expected",
    [
        ((0.0, 0.0, 0.0, False), 0.0),
        ((1.0, 1.0, 1.0, True), 1.0),
        ((2.0, 0.0, 0.0, False), 0.4),
        ((0.0, 5.0, 0.0, False), 0.3),
        ((0.0, 0.0, 5.0, False), 0.15),
        ((0.5, 0.5, 0.0, False), 0.35),
        ((-1.0, 0.0, 0.0, True), 0.15),
        ((0.0, 0.0, 0.0, True), 0.15),
        ((0.0, 0.0, 0.0, [1]), 0.15),
        ((0.0, 0.0, 0.0, Truthy(True)), 0.15),
        ((0.0, 0.0, 0.0, ""), 0.0),
        ((math.nan, math.nan, math.nan, False), 0.0),
        ((math.nan, 1.0, 0.0, False), 0.3),
    ],
)
def test_urgency(args, expected):
    result = urgency(*args)
    assert type(result) is float
    assert result == pytest.approx(expected, abs=1e-15)


def test_urgency_converts_numbers_before_the_flag():
    with pytest.raises(TypeError, match="must be real number"):
        urgency(0.0, 0.0, "x", Truthy(ValueError("flag")))
    with pytest.raises(ValueError, match="flag"):
        urgency(0.0, 0.0, 0.0, Truthy(ValueError("flag")))
