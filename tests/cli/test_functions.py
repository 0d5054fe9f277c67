"""Which functions the analysis finds, under which names, with which text and loops."""

import argparse
import ast
import inspect
import textwrap

import pytest

from morvane.cli.analysis import FRAMEWORKS, SourceText, find_functions, framework_scores
from morvane.plugins.analyzer import tavrin

# `[1for x in y]` is a loop, with a warning about the number glued to the keyword.
pytestmark = pytest.mark.filterwarnings("ignore:invalid decimal literal")

LOOPS = (ast.For, ast.AsyncFor, ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)

SOURCE = textwrap.dedent(
    """\
    def first():
        def helper():
            class Local:
                def method(self):
                    pass
        return helper

    class Outer:
        class Inner:
            async def fetch(self):
                pass

        @property
        def value(self):
            return [lambda: 1 for _ in range(2)]

    if True:
        def conditional():
            pass
    else:
        def otherwise():
            pass

    try:
        import fast
    except ImportError:
        def fallback():
            pass

    match command:
        case "go":
            def in_case():
                pass

    with context():
        def inside_with():
            pass
    """
)


def functions_by_walking(source):
    """Every function's line, qualified name and whether a loop is anywhere in its tree,
    found the slow way: a walk of every node, and of every function's tree again."""
    tree = ast.parse(source)
    parents = {child: node for node in ast.walk(tree) for child in ast.iter_child_nodes(node)}
    found = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            names, parent = [node.name], parents.get(node)
            while parent is not None:
                if isinstance(parent, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    names.append(parent.name + ".<locals>")
                elif isinstance(parent, ast.ClassDef):
                    names.append(parent.name)
                parent = parents.get(parent)
            has_loop = any(isinstance(inner, LOOPS) for inner in ast.walk(node))
            found.append((node.lineno, node.col_offset, ".".join(reversed(names)), has_loop))
    return [(line, name, loop) for line, _, name, loop in sorted(found)]


def found_in(source):
    return find_functions(ast.parse(source), SourceText(source))


def test_every_def_is_found_in_source_order_with_its_qualified_name():
    assert [(function.qualname, function.line) for function in found_in(SOURCE)] == [
        ("first", 1),
        ("first.<locals>.helper", 2),
        ("first.<locals>.helper.<locals>.Local.method", 4),
        ("Outer.Inner.fetch", 10),
        ("Outer.value", 14),
        ("conditional", 18),
        ("otherwise", 21),
        ("fallback", 27),
        ("in_case", 32),
        ("inside_with", 36),
    ]


GLOBALS = """\
def outer():
    global inner, Shared
    def inner():
        pass
    class Shared:
        def method(self):
            global helper
            def helper():
                pass
    if True:
        def local():
            pass
"""


def test_a_nested_definition_declared_global_has_the_interpreters_qualified_name():
    namespace = {}
    exec(GLOBALS + "outer()\nShared().method()\n", namespace)
    interpreters = [namespace[name].__qualname__ for name in ("outer", "inner", "Shared", "helper")]

    names = [function.qualname for function in found_in(GLOBALS)]

    assert names == ["outer", "inner", "Shared.method", "helper", "outer.<locals>.local"]
    assert interpreters == ["outer", "inner", "Shared", "helper"]


CODE_AND_PROSE = (
    "def documented(frame):\n"
    '    """Unlike pandas DataFrame.groupby, merge... # not a comment"""\n'
    '    x = frame["sales"]  # pandas pivot\n'
    '    text = "# kept: a string, not a comment"\n'
    "\n"
    "    class Inner:\n"
    "        '''Class docstring: numpy.'''\n"
    "\n"
    "    return x  # transform\n"
)


def test_code_only_text_blanks_docstrings_and_comments_and_keeps_the_lines():
    (code,) = find_functions(ast.parse(CODE_AND_PROSE), SourceText(CODE_AND_PROSE, True))
    (whole,) = find_functions(ast.parse(CODE_AND_PROSE), SourceText(CODE_AND_PROSE))

    assert whole.source == CODE_AND_PROSE[: CODE_AND_PROSE.index("  # transform")]
    assert code.source.splitlines() == [
        "def documented(frame):",
        " " * 67,
        '    x = frame["sales"]' + " " * 16,
        '    text = "# kept: a string, not a comment"',
        "",
        "    class Inner:",
        " " * 37,
        "",
        "    return x",
    ]


def test_deeply_nested_code_does_not_exhaust_the_stack():
    depth = 90  # near the parser's own limit on nested blocks
    lines = [" " * level + "if x:" for level in range(depth)]
    lines.append(" " * depth + "def deep():\n" + " " * (depth + 1) + "pass")

    (function,) = found_in("\n".join(lines))

    assert function.qualname == "deep"


@pytest.mark.parametrize(
    "source",
    [
        SOURCE,
        "def crlf():\r\n    return 1\r\n\r\nclass C:\r\n    def m(self):\r\n        pass\r\n",
        "def lone_cr():\r    return 1\r",
        "x = 1\x0c\ndef after_form_feed():\n    return '\x0c'\n",
        "class Ç:\n    def é(self): return 'ünï'  # ☃\n\n    def last(self): return 1",
        "def one(): return 1\ndef two(\n    a,\n): return a\n",
    ],
)
def test_function_source_is_what_get_source_segment_gives(source):
    tree = ast.parse(source)
    nodes = [n for n in ast.walk(tree) if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
    expected = sorted((node.lineno, ast.get_source_segment(source, node)) for node in nodes)

    found = find_functions(tree, SourceText(source))

    assert sorted((function.line, function.source) for function in found) == expected


LOOP_CASES = [
    'def plain():\n    """Good for nothing: the word alone is no loop."""\n    return 1\n',
    "def waits():\n    while True:\n        pass\n",
    "def outer():\n    def inner():\n        for x in y:\n            pass\n    return inner\n",
    "def outer():\n    class C:\n        items = {k: v for k, v in pairs}\n    return C\n",
    "@register([n for n in names])\ndef decorated():\n    pass\n",
    "def defaults(a=[x for x in y], *, b: list = None):\n    pass\n",
    "def glued():\n    return [1for x in y]\n",
    "def lam():\n    return lambda: (x for x in y)\n",
    "async def consume():\n    async for item in stream():\n        pass\n",
    "def deep():\n    return f(g(h({1: [z for z in w]})))\n\ndef after():\n    return 2\n",
    "def caught():\n    try:\n        pass\n    except (E for E in es):\n        pass\n",
    "def matched(v):\n    match v:\n        case [a] if any(b for b in a):\n            pass\n",
    "def formatted():\n    return format(before, therefore)\n",
    SOURCE,
]


@pytest.mark.parametrize("source", LOOP_CASES)
def test_one_pass_finds_the_loops_that_walking_every_tree_finds(source):
    found = [(f.line, f.qualname, f.has_loop) for f in found_in(source)]

    assert sorted(found) == functions_by_walking(source)


@pytest.mark.parametrize("module", [argparse, ast, inspect, textwrap])
def test_one_pass_agrees_with_walking_on_real_modules(module):
    source = inspect.getsource(module)

    found = [(f.line, f.qualname, f.has_loop) for f in found_in(source)]

    assert found == functions_by_walking(source)


def framework_scores_in_full(source):
    coverage = tavrin.score_framework_patterns(source)
    return tuple(
        max(covered, tavrin.quick_framework_score(source, framework))
        for covered, framework in zip(coverage, FRAMEWORKS, strict=True)
    )


# Every word the density scans look for, and texts where only case folding finds one.
DENSITY_WORDS = "numpy np.x ndarray array vectorize matmul linalg pandas pd.x DataFrame Series "
DENSITY_WORDS += "groupby merge pivot sklearn fit predict transform GridSearchCV RandomForest"


@pytest.mark.parametrize(
    "source",
    [
        *DENSITY_WORDS.split(),
        "clf = RANDOMFOREST(n)",
        "def f(ſeries):\n    return ſeries",  # the long s folds to s
        "Kelvin = 'K'",
        "",
        SOURCE,
        inspect.getsource(argparse),
    ],
)
def test_framework_scores_skip_only_scans_that_cannot_match(source):
    assert framework_scores(source) == framework_scores_in_full(source)
