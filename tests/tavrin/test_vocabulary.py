"""The vocabulary module says exactly which words tavrin's scorers find."""

import argparse
import inspect
import random
import textwrap

import pytest

from morvane.plugins.analyzer import tavrin, vocabulary
from morvane.plugins.analyzer.vocabulary import FRAMEWORK_KEYWORDS, INDICATORS, keywords_in

FRAMEWORKS = list(FRAMEWORK_KEYWORDS)


def native_framework_counts(code):
    """The number of keywords behind each of score_framework_patterns' scores."""
    scores = tavrin.score_framework_patterns(code)
    return [
        round(score * len(FRAMEWORK_KEYWORDS[name]))
        for score, name in zip(scores, FRAMEWORKS, strict=True)
    ]


def listed_counts(code, name=None):
    found = keywords_in(code, name)
    return [len(found[framework]) for framework in FRAMEWORKS], [
        len(found[category]) for category in INDICATORS
    ]


def native_counts(code, name=None):
    return native_framework_counts(code), list(tavrin.score_indicators(code, name))


EVERY_KEYWORD = sorted(
    {word for words in (*FRAMEWORK_KEYWORDS.values(), *INDICATORS.values()) for word in words}
)


@pytest.mark.parametrize("keyword", EVERY_KEYWORD)
def test_each_keyword_alone_is_found_as_the_native_scorer_finds_it(keyword):
    assert listed_counts(keyword) == native_counts(keyword)
    assert listed_counts(keyword.upper()) == native_counts(keyword.upper())
    # In the name only: the categories that search it count it, the others do not.
    assert listed_counts("", keyword) == native_counts("", keyword)


@pytest.mark.parametrize(
    "words", [*FRAMEWORK_KEYWORDS.values(), *INDICATORS.values()], ids=[*FRAMEWORKS, *INDICATORS]
)
def test_a_whole_list_is_the_full_count(words):
    code = " ".join(words)

    assert listed_counts(code) == native_counts(code)


def function_texts():
    texts = []
    for module in (argparse, inspect, textwrap, random):
        source = inspect.getsource(module)
        texts += [part for part in source.split("\n    def ") if part]
    return texts


def test_counts_agree_on_real_code_and_names():
    for text in function_texts():
        name = text.split("(", 1)[0]
        assert listed_counts(text, name) == native_counts(text, name), name


@pytest.mark.parametrize("framework", FRAMEWORKS)
def test_pattern_matches_are_what_quick_framework_score_counts(framework):
    for text in [*function_texts(), "np.array(x)", "RandomForestClassifier().fit(X)"]:
        matches = vocabulary.pattern_matches(text, framework)
        assert min(len(matches) * 0.1, 1.0) == tavrin.quick_framework_score(text, framework)
