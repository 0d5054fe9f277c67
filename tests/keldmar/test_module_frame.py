"""What the module defines, how its functions take arguments, and what import logs."""

import subprocess
import sys
import textwrap

import pytest

from morvane.plugins.analyzer import keldmar

# Name, defaults, first docstring line, in the order the module body defines them.
FUNCTIONS = [
    ("detect_performance_degradation", None, "Detect if performance has degraded significantly."),
    ("calculate_performance_trend", None, "Calculate performance trend over a time window."),
    (
        "detect_workload_characteristics_change",
        (0.3,),
        "Detect significant changes in workload characteristics.",
    ),
    ("detect_dominant_pattern", (5,), "Detect the dominant pattern in a list of pattern names."),
    ("is_adaptation_beneficial", (1.1, 0.6), "Determine if pool adaptation would be beneficial."),
    ("should_skip_adaptation", None, "Check if adaptation should be skipped due to timing."),
    ("detect_memory_pressure", (0.8,), "Detect memory pressure conditions."),
    ("detect_fragmentation_threshold", (0.3,), "Check if fragmentation exceeds threshold."),
    ("calculate_adaptation_urgency", None, "Calculate urgency score for adaptation."),
    (
        "score_pool_recommendation",
        None,
        "Score a pool recommendation based on multiple factors.",
    ),
    (
        "predict_resource_requirements",
        None,
        "Predict future resource requirements based on allocation history.",
    ),
]


def test_functions_in_definition_order():
    defined = [
        name
        for name, value in vars(keldmar).items()
        if type(value) is type(keldmar.detect_dominant_pattern)
    ]
    assert defined == [name for name, _, _ in FUNCTIONS]


@pytest.mark.parametrize("name, defaults, first_line", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_defaults_docstrings_and_annotations(name, defaults, first_line):
    function = getattr(keldmar, name)
    assert function.__defaults__ == defaults
    assert [type(value) for value in function.__defaults__ or ()] == [
        type(value) for value in defaults or ()
    ]
    assert function.__doc__.splitlines()[0] == first_line
    assert "Args:" in function.__doc__ and "Returns:" in function.__doc__
    assert all(type(value) is str for value in function.__annotations__.values())


def test_module_constants():
    assert keldmar.__build_token__ == "g6-tvk-xaeirnjb-1630-37-74"
    assert keldmar.logger.name == "morvane.plugins.analyzer.keldmar"


def test_import_logs_one_info_message_and_nothing_after():
    script = textwrap.dedent(
        """
        import logging
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelname, record.getMessage()))
        root = logging.getLogger()
        root.addHandler(Keep())
        root.setLevel(logging.DEBUG)
        from morvane.plugins.analyzer import keldmar
        keldmar.detect_performance_degradation([(i, 1.0) for i in range(9)], 5.0, 0.1, 0.0)
        keldmar.predict_resource_requirements([(i, 1.0) for i in range(20)], 5.0)
        print(records)
        """
    )
    output = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True, cwd="/"
    ).stdout
    records = eval(output)
    assert len(records) == 1
    name, level, message = records[0]
    assert (name, level) == ("morvane.plugins.analyzer.keldmar", "INFO")
    assert message and "\n" not in message


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: keldmar.detect_performance_degradation([], 1.0, 0.1),
            "detect_performance_degradation() takes exactly 4 positional arguments (3 given)",
        ),
        (
            lambda: keldmar.calculate_performance_trend([], 1.0, 2.0),
            "calculate_performance_trend() takes exactly 2 positional arguments (3 given)",
        ),
        (
            lambda: keldmar.detect_workload_characteristics_change(),
            "detect_workload_characteristics_change() takes at least 1 positional argument "
            "(0 given)",
        ),
        (
            lambda: keldmar.detect_dominant_pattern([], 5, 6),
            "detect_dominant_pattern() takes at most 2 positional arguments (3 given)",
        ),
        (
            lambda: keldmar.is_adaptation_beneficial("a", "b", 1.0, 1.0, 1.0),
            "is_adaptation_beneficial() takes at least 6 positional arguments (5 given)",
        ),
        (
            lambda: keldmar.is_adaptation_beneficial("a", "b", 1, 1, 1, 1, 1, 1, 1),
            "is_adaptation_beneficial() takes at most 8 positional arguments (9 given)",
        ),
        (
            lambda: keldmar.should_skip_adaptation(1.0),
            "should_skip_adaptation() takes exactly 3 positional arguments (1 given)",
        ),
        (
            lambda: keldmar.detect_memory_pressure(peak_usage=1.0),
            "detect_memory_pressure() takes at least 2 positional arguments (0 given)",
        ),
        (
            lambda: keldmar.detect_fragmentation_threshold(0.1, ratio=0.2),
            "detect_fragmentation_threshold() got an unexpected keyword argument 'ratio'",
        ),
        (
            lambda: keldmar.detect_dominant_pattern([], patterns=[]),
            "detect_dominant_pattern() got multiple values for keyword argument 'patterns'",
        ),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_everything_by_keyword():
    assert keldmar.predict_resource_requirements(
        prediction_horizon_seconds=9.0,
        allocation_history=[(float(i), 1000) for i in range(10)],
    ) == (10, 10000, pytest.approx(0.08))
    assert keldmar.detect_dominant_pattern(window_size=1, patterns=["a", "b"]) == "b"
    assert keldmar.calculate_adaptation_urgency(
        workload_changed=True,
        fragmentation_ratio=0.0,
        memory_pressure=0.0,
        performance_degradation=0.0,
    ) == pytest.approx(0.15)


def test_no_references_leak_through_calls_or_errors():
    history = [(float(i), 2.0) for i in range(20)]
    bad = history[:-1] + [(30.0, "x")]
    analyses = [{"parallelization_potential": 0.5, "cpu_intensity": 1, "memory_intensity": 2.0}]
    name = "pattern-name"
    names = [name] * 20
    watched = (history[5], analyses[0], name)
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(100):
        keldmar.detect_performance_degradation(history, 5.0, 0.1, 0.0)
        keldmar.calculate_performance_trend(history, 0.0)
        keldmar.predict_resource_requirements(history, 1.0)
        keldmar.detect_workload_characteristics_change(analyses * 6)
        assert keldmar.detect_dominant_pattern(names, 20) is name
        with pytest.raises(TypeError):
            keldmar.predict_resource_requirements(bad, 1.0)
    assert [sys.getrefcount(obj) for obj in watched] == before
