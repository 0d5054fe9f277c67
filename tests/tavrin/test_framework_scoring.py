"""Framework scores: regex match counts and keyword fractions."""

import pathlib
import re
import subprocess
import sys
import sysconfig
import tracemalloc

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from morvane.plugins.analyzer import tavrin

ALL_NUMPY = (
    "numpy np. ndarray array matrix vectorize broadcast ufunc dot matmul linalg fft sum mean "
    "std var min max argmax argmin reshape transpose concatenate stack split"
)
ALL_PANDAS = (
    "pandas pd. dataframe series groupby apply agg transform merge join concat pivot melt "
    "query eval rolling resample sort_values"
)


@pytest.mark.parametrize(
    ("code", "framework", "expected"),
    [
        ("np.array(x)", "numpy", 0.2),
        ("import numpy as np\nnp.linalg.norm(a)", "numpy", 0.30000000000000004),
        ("df = pd.DataFrame(d)", "pandas", 0.2),
        ("NDARRAY", "numpy", 0.1),
        ("arrays", "numpy", 0.0),
        ("np. x", "numpy", 0.0),
        ("RandomForestClassifier().fit(X)", "sklearn", 0.1),
        ("GridSearchCV(est).fit(X).predict(Y)", "sklearn", 0.30000000000000004),
        ("df.groupby(k).merge(o).pivot()", "pandas", 0.30000000000000004),
        (" ".join(["array"] * 10), "numpy", 1.0),
        (" ".join(["array"] * 11), "numpy", 1.0),
        ("", "numpy", 0.0),
        ("numpy array", "NumPy", 0.0),
        ("numpy array", "numpy ", 0.0),
        ("numpy array", None, 0.0),
        (None, "scipy", 0.0),
        (None, None, 0.0),
    ],
)
def test_quick_framework_score(code, framework, expected):
    assert tavrin.quick_framework_score(code, framework) == expected


def test_quick_framework_score_passes_on_findall_error_for_none_code():
    with pytest.raises(TypeError, match="expected string or bytes-like object"):
        tavrin.quick_framework_score(None, "numpy")


def test_quick_framework_score_matches_unicode_word_boundaries():
    # The patterns are str patterns: a non-ASCII letter is a word character.
    assert tavrin.quick_framework_score("éarray", "numpy") == 0.0
    assert tavrin.quick_framework_score("«array»", "numpy") == 0.1


@pytest.mark.parametrize(
    ("code", "expected"),
    [
        ("", (0.0, 0.0, 0.0)),
        ("sum sum sum", (0.04, 0.0, 0.0)),
        ("sum(mean(x))", (0.08, 0.0, 0.0)),
        ("df.transform(x)", (0.0, 0.05555555555555555, 0.05555555555555555)),
        ("profit", (0.0, 0.0, 0.05555555555555555)),  # no word boundary: fit in profit
        ("DataFrame.GroupBy", (0.0, 0.1111111111111111, 0.0)),  # lower-cased first
        ("pd.merge pd.join pd.concat pd.melt pd.query pd.pivot", (0.0, 0.38888888888888884, 0.0)),
        (ALL_NUMPY, (1.0, 0.05555555555555555, 0.0)),  # concat inside concatenate
        (ALL_PANDAS, (0.0, 1.0, 0.05555555555555555)),
        (ALL_NUMPY.upper() + " " + ALL_PANDAS.upper(), (1.0, 1.0, 0.05555555555555555)),
    ],
)
def test_score_framework_patterns(code, expected):
    assert tavrin.score_framework_patterns(code) == expected


def test_score_framework_patterns_rejects_none():
    with pytest.raises(
        TypeError, match=r"score_framework_patterns\(\) argument 'code' must be str, not None"
    ):
        tavrin.score_framework_patterns(None)


class Text(str):
    pass


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: tavrin.quick_framework_score(Text("np.array"), "numpy"),
            "Argument 'code' has incorrect type (expected str, got Text)",
        ),
        (
            lambda: tavrin.quick_framework_score("np.array", b"numpy"),
            "Argument 'framework' has incorrect type (expected str, got bytes)",
        ),
        (
            lambda: tavrin.quick_framework_score(1, 2),
            "Argument 'code' has incorrect type (expected str, got int)",
        ),
        (
            lambda: tavrin.score_framework_patterns(Text("sum")),
            "Argument 'code' has incorrect type (expected str, got Text)",
        ),
        (
            lambda: tavrin.score_framework_patterns(["sum"]),
            "Argument 'code' has incorrect type (expected str, got list)",
        ),
    ],
)
def test_string_parameters_take_exactly_str(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("framework", ["numpy", "pandas", "sklearn"])
def test_quick_framework_score_stops_counting_at_the_full_score(framework):
    # A list of every match would take megabytes; counting up to ten takes a few matches.
    code = "numpy pandas sklearn " * 100_000
    tracemalloc.start()
    try:
        assert tavrin.quick_framework_score(code, framework) == 1.0
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 64 * 1024


def test_quick_framework_score_keeps_findall_of_a_substituted_pattern():
    # Patterns compiled by another `re` module are asked for their findall, as before.
    code = (
        "import logging, re, sys, types\n"
        "import morvane.plugins.analyzer\n"
        "class Pattern:\n"
        "    def __init__(self, source, flags):\n"
        "        pass\n"
        "    def findall(self, code):\n"
        "        return list(code)\n"
        "sys.modules['re'] = types.SimpleNamespace(compile=Pattern, IGNORECASE=re.IGNORECASE)\n"
        "from morvane.plugins.analyzer import tavrin\n"
        "sys.modules['re'] = re\n"
        "print(tavrin.quick_framework_score('abc', 'numpy'))\n"
        "print(tavrin.quick_framework_score('x' * 20, 'pandas'))\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=True
    )
    assert result.stdout.split() == ["0.30000000000000004", "1.0"]


FRAMEWORK_PATTERNS = {
    "numpy": r"\b(numpy|np\.|ndarray|array|vectorize|matmul|linalg)\b",
    "pandas": r"\b(pandas|pd\.|DataFrame|Series|groupby|merge|pivot)\b",
    "sklearn": r"\b(sklearn|fit|predict|transform|GridSearchCV|RandomForest)\b",
}


def engine_score(code, framework):
    """The score as the regular-expression engine counts the pattern."""
    matches = len(re.findall(FRAMEWORK_PATTERNS[framework], code, re.IGNORECASE))
    return min(matches * 0.1, 1.0)


PATTERN_WORDS = [
    word.replace("\\", "")
    for pattern in FRAMEWORK_PATTERNS.values()
    for word in pattern[3:-3].split("|")
]
# Words near the alternatives (prefixes of one another, shared starts) and what may stand
# around them: dots, digits, underscores, spaces, capitals.
pattern_pieces = st.one_of(
    st.sampled_from(PATTERN_WORDS),
    st.sampled_from(PATTERN_WORDS).map(str.upper),
    st.sampled_from(["np", "pd", "nd", "arr", "fitt", "linal", "vector", "s", "_", "2", "."]),
    st.sampled_from([" ", "\n", ".", "_", "0", "9", "(", ")", "@", "[", "`", "{"]),
    st.text(alphabet=st.characters(max_codepoint=127), max_size=3),
)


@settings(max_examples=300, deadline=None)
@given(
    st.lists(pattern_pieces, max_size=40).map("".join), st.sampled_from(list(FRAMEWORK_PATTERNS))
)
@example("np.array np. x _numpy numpy_ numpy2 NumPy np.", "numpy")
@example("np.np.np.", "numpy")
@example("x.fit_transform(fit) GridSearchCV2 gridsearchcv", "sklearn")
@example("pd.DataFrame.merge", "pandas")
def test_quick_framework_score_counts_as_the_engine_on_ascii_text(code, framework):
    assert tavrin.quick_framework_score(code, framework) == engine_score(code, framework)


def test_quick_framework_score_counts_as_the_engine_on_standard_library_sources():
    folder = pathlib.Path(sysconfig.get_paths()["stdlib"])
    for path in sorted(folder.glob("*.py")):
        code = path.read_text(encoding="utf-8", errors="replace")
        for framework in FRAMEWORK_PATTERNS:
            assert tavrin.quick_framework_score(code, framework) == engine_score(code, framework), (
                path,
                framework,
            )
