"""What the module defines at import, and the argument conventions of its nine functions."""

import logging
import re
import subprocess
import sys

import pytest

from morvane.plugins.analyzer import tavrin

MODULE_NAME = "morvane.plugins.analyzer.tavrin"

# name, parameters and docstring first line, in the order the module body defines them
FUNCTIONS = [
    (
        "quick_framework_score",
        ["code", "framework"],
        "Fast pattern scoring using precompiled regex.",
    ),
    (
        "calculate_gpu_suitability",
        [
            "gpu_operation_score",
            "gpu_data_size_score",
            "cpu_intensity",
            "gpu_available",
            "compute_capability",
        ],
        "Calculate overall GPU suitability score.",
    ),
    (
        "estimate_gpu_speedup",
        ["gpu_operation_score", "gpu_data_size_score", "gpu_available"],
        "Estimate GPU speedup from static code analysis.",
    ),
    (
        "calculate_parallelization_potential",
        [
            "base_parallel_score",
            "embarrassing_bonus",
            "sequential_penalty",
            "loop_chunking_potential",
        ],
        "Calculate parallelization potential score.",
    ),
    ("score_indicators", ["code", "function_name"], "Score code against all indicator categories."),
    (
        "normalize_scores",
        ["cpu_score", "memory_score", "parallel_score", "gpu_op_score", "large_data_score"],
        "Normalize indicator scores to 0.0-1.0 range.",
    ),
    ("score_framework_patterns", ["code"], "Score code for framework-specific patterns."),
    (
        "determine_workload_pattern",
        [
            "cpu_intensity",
            "memory_intensity",
            "parallelization_potential",
            "gpu_suitability",
            "gpu_operation_score",
            "numpy_score",
            "pandas_score",
            "sklearn_score",
            "sequential_count",
            "embarrassing_count",
            "cpu_threshold",
            "memory_threshold",
            "gpu_threshold",
            "numpy_threshold",
            "pandas_threshold",
            "sklearn_threshold",
            "gpu_available",
        ],
        "Determine primary workload pattern from scores.",
    ),
    (
        "update_adaptive_threshold",
        ["current_threshold", "success_rate", "learning_rate", "min_threshold", "max_threshold"],
        "Update adaptive threshold based on performance feedback.",
    ),
]
FUNCTION_IDS = [name for name, _, _ in FUNCTIONS]


def test_module_body_defines_its_names_in_order():
    public = [name for name in vars(tavrin) if not name.startswith("__")]
    assert public == ["re", *FUNCTION_IDS, "logging", "logger"]
    assert tavrin.re is re
    assert tavrin.logging is logging
    assert tavrin.logger is logging.getLogger(MODULE_NAME)


def test_pattern_table_is_private():
    assert not hasattr(tavrin, "_FRAMEWORK_PATTERNS")
    assert not hasattr(tavrin, "__build_token__")


def test_import_logs_one_info_message():
    script = (
        "import logging\n"
        "logging.basicConfig(level=logging.DEBUG, format='%(name)s|%(levelname)s|%(message)s')\n"
        f"import {MODULE_NAME}\n"
        f"{MODULE_NAME}.score_framework_patterns('np.sum(x)')\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True, cwd="/"
    )
    records = [line for line in result.stderr.splitlines() if line.startswith(MODULE_NAME)]
    assert len(records) == 1
    name, level, message = records[0].split("|")
    assert level == "INFO"
    assert message and "\n" not in message


@pytest.mark.parametrize(("name", "parameters", "first_line"), FUNCTIONS, ids=FUNCTION_IDS)
def test_function_interface(name, parameters, first_line):
    function = getattr(tavrin, name)
    assert function.__name__ == name
    assert function.__module__ == MODULE_NAME
    doc = function.__doc__
    assert doc.splitlines()[0] == first_line
    assert "\nArgs:\n" in doc and "\nReturns:\n" in doc
    assert function.__defaults__ is None
    assert function.__annotations__ == {}


def test_quick_framework_score_names_its_performance_target():
    assert (
        "Performance:\n    <100us for typical code snippets" in tavrin.quick_framework_score.__doc__
    )


@pytest.mark.parametrize(("name", "parameters", "first_line"), FUNCTIONS, ids=FUNCTION_IDS)
def test_argument_count_and_keyword_errors(name, parameters, first_line):
    function = getattr(tavrin, name)
    count = len(parameters)
    plural = "s" if count != 1 else ""
    for given in (count - 1, count + 1):
        with pytest.raises(TypeError) as raised:
            function(*[0] * given)
        assert str(raised.value) == (
            f"{name}() takes exactly {count} positional argument{plural} ({given} given)"
        )
    with pytest.raises(TypeError) as raised:
        function(*[0] * count, bogus=1)
    assert str(raised.value) == f"{name}() got an unexpected keyword argument 'bogus'"
    with pytest.raises(TypeError) as raised:
        function(*[0] * count, **{parameters[0]: 0})
    assert str(raised.value) == (
        f"{name}() got multiple values for keyword argument '{parameters[0]}'"
    )


def test_no_reference_is_kept_to_arguments():
    code = "".join(["import numpy as np\n", "x = np.sum(df.groupby(k).apply(f))\n"] * 50)
    name = "".join(["compute_", "workload"])
    before = (sys.getrefcount(code), sys.getrefcount(name))
    for _ in range(100):
        tavrin.score_framework_patterns(code)
        tavrin.score_indicators(code, name)
        tavrin.quick_framework_score(code, "numpy")
    assert (sys.getrefcount(code), sys.getrefcount(name)) == before
