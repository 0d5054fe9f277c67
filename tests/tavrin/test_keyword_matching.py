"""The one-pass keyword search agrees with `keyword in text` for every keyword.

The vocabularies are written out here independently of the module, and the expected scores
are computed the plain way: lower-case, then one substring test per keyword.
"""

import pathlib
import sysconfig
import tracemalloc

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from morvane.plugins.analyzer import tavrin

FRAMEWORK_VOCABULARIES = [
    "numpy np. ndarray array matrix vectorize broadcast ufunc dot matmul linalg fft sum mean std "
    "var min max argmax argmin reshape transpose concatenate stack split".split(),
    "pandas pd. dataframe series groupby apply agg transform merge join concat pivot melt query "
    "eval rolling resample sort_values".split(),
    "sklearn fit predict transform score cross_val gridsearchcv randomizedsearchcv pipeline "
    "featureunion train_test_split classification regression clustering preprocessing "
    "model_selection metrics ensemble".split(),
]
FRAMEWORK_FACTORS = [0.04, 0.05555555555555555, 0.05555555555555555]

# (words, also searched in the function name)
INDICATOR_VOCABULARIES = [
    (
        "for while range numpy scipy math calculation compute algorithm sum prod dot matmul fft "
        "linalg".split(),
        False,
    ),
    ("array list dict pandas dataframe allocate buffer cache append extend".split(), False),
    (
        "multiprocessing threading concurrent async parallel pool worker chunk batch "
        "processpoolexecutor threadpoolexecutor".split(),
        False,
    ),
    (
        "matmul dot tensordot @ fft ifft rfft convolve correlate sum mean std var sin cos exp log "
        "sqrt power ** add subtract multiply divide / * + - linalg linear_algebra array asarray "
        "zeros ones empty full".split(),
        True,
    ),
    (
        "reshape resize huge large gigabyte gb million billion 1e6 1e9 1024 megabyte mb".split(),
        False,
    ),
    ("workload benchmark intensive chunk_workload map apply vectorize broadcast".split(), True),
    ("global nonlocal lock mutex synchronized sequential ordered dependencies".split(), False),
]

KEYWORDS = sorted(
    {w for words in FRAMEWORK_VOCABULARIES for w in words}
    | {w for words, _ in INDICATOR_VOCABULARIES for w in words}
)


def plain_framework_scores(code):
    text = code.lower()
    return tuple(
        min(max(sum(kw in text for kw in words) * factor, 0.0), 1.0)
        for words, factor in zip(FRAMEWORK_VOCABULARIES, FRAMEWORK_FACTORS, strict=True)
    )


def plain_indicator_counts(code, function_name):
    text = code.lower()
    name = function_name.lower() if function_name else ""
    return tuple(
        sum(kw in text or (in_name and kw in name) for kw in words)
        for words, in_name in INDICATOR_VOCABULARIES
    )


# Characters whose lower-case form differs in length or lands in ASCII ("İ" -> "i̇",
# Kelvin sign -> "k"), wide characters whose low byte is an ASCII letter, and astral ones.
SPECIAL_CHARACTERS = "İıKÅẞßΣσςﬁ\u0307\u0161\u0173\u0141\u0100é\x00\U0001f600\U00010061"
OPERATORS = "@*+-/.()_=:, \n\t1e69024"

keywords = st.sampled_from(KEYWORDS)
fragments = st.builds(
    lambda word, start, stop: word[start:stop],
    keywords,
    st.integers(0, 20),
    st.integers(1, 20),
)
mixed_case = st.builds(
    lambda word, flips: "".join(
        c.upper() if f else c for c, f in zip(word, flips + [False] * 30, strict=False)
    ),
    keywords,
    st.lists(st.booleans(), max_size=30),
)
pieces = st.one_of(
    keywords,
    fragments,
    mixed_case,
    st.sampled_from(OPERATORS),
    st.sampled_from(SPECIAL_CHARACTERS),
    st.text(max_size=3),
)
texts = st.lists(pieces, max_size=25).map("".join)
# Text of code points below 256 only, which is lowered inside the scan rather than by
# str.lower(): capitals of both halves, and the characters whose case maps stay outside ASCII.
latin1_pieces = st.one_of(
    keywords,
    fragments,
    mixed_case,
    st.sampled_from(OPERATORS),
    st.sampled_from("ÀÉéÿßµ×÷ª\x00\xa0\xff"),
    st.text(alphabet=st.characters(max_codepoint=255), max_size=3),
)
latin1_texts = st.lists(latin1_pieces, max_size=25).map("".join)
# Long enough (over a thousand characters) to be scanned in interleaved pieces.
long_texts = st.lists(pieces, min_size=400, max_size=700).map("".join)


@settings(max_examples=400, deadline=None)
@given(texts)
@example("İNT KELVİN Kİ fİt MAP")
@example("\U0001f600sum\u0161um")
@example("aPPLy TRANSFORM")
def test_framework_scores_agree_with_substring_tests(code):
    assert tavrin.score_framework_patterns(code) == plain_framework_scores(code)


@settings(max_examples=400, deadline=None)
@given(texts, st.one_of(st.none(), texts))
@example("x = a + b", "MAP_İNTENSIVE")
@example("", "\u212aworkload")
def test_indicator_counts_agree_with_substring_tests(code, function_name):
    assert tavrin.score_indicators(code, function_name) == plain_indicator_counts(
        code, function_name
    )


@settings(max_examples=150, deadline=None)
@given(st.one_of(latin1_texts, st.lists(latin1_pieces, min_size=300, max_size=400).map("".join)))
@example("NumPy DataFrame FIT_TRANSFORM ÀRRAY")
def test_text_below_256_agrees_with_substring_tests(code):
    assert tavrin.score_framework_patterns(code) == plain_framework_scores(code)
    assert tavrin.score_indicators(code, code) == plain_indicator_counts(code, code)


def standard_library_sources():
    folder = pathlib.Path(sysconfig.get_paths()["stdlib"])
    return sorted(folder.glob("*.py"))


def test_standard_library_sources_agree_with_substring_tests():
    for path in standard_library_sources():
        code = path.read_text(encoding="utf-8", errors="replace")
        name = path.stem
        assert tavrin.score_framework_patterns(code) == plain_framework_scores(code), path
        assert tavrin.score_indicators(code, name) == plain_indicator_counts(code, name), path


@settings(max_examples=60, deadline=None)
@given(long_texts, texts)
def test_long_texts_agree_with_substring_tests(code, function_name):
    assert tavrin.score_framework_patterns(code) == plain_framework_scores(code)
    assert tavrin.score_indicators(code, function_name) == plain_indicator_counts(
        code, function_name
    )


LOWERED_PIECE = 1 << 16  # code points the module lowers at a time


@pytest.mark.parametrize("offset", [-18, -9, -1, 0, 1])
@pytest.mark.parametrize(
    "insert", ["RandomizedSearchCV", "ThreadPoolExecutor", "\u0391\u03a3 SUM", "\u0130matmul"]
)
@pytest.mark.parametrize("filler", [".", "\u0142", "\U0001f600"], ids=["ucs1", "ucs2", "ucs4"])
def test_keywords_across_the_boundary_of_lowered_pieces(filler, insert, offset):
    code = filler * (LOWERED_PIECE + offset) + insert + filler * LOWERED_PIECE
    assert tavrin.score_framework_patterns(code) == plain_framework_scores(code)
    assert tavrin.score_indicators(code, insert) == plain_indicator_counts(code, insert)


@pytest.mark.parametrize(
    "score",
    [tavrin.score_framework_patterns, lambda code: tavrin.score_indicators(code, code)],
    ids=["framework", "indicators"],
)
def test_long_text_is_not_lowered_whole(score):
    code = "Sum Of Values " * 600_000  # 8.4 MB
    tracemalloc.start()
    try:
        score(code)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20
