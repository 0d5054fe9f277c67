"""Which functions the analysis finds, and under which names."""

import ast
import textwrap

import pytest

from morvane.cli.analysis import find_functions, function_source, source_lines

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


def test_every_def_is_found_in_source_order_with_its_qualified_name():
    found = [(name, node.lineno) for name, node in find_functions(ast.parse(SOURCE))]

    assert found == [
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


def test_deeply_nested_code_does_not_exhaust_the_stack():
    depth = 90  # near the parser's own limit on nested blocks
    lines = [" " * level + "if x:" for level in range(depth)]
    lines.append(" " * depth + "def deep():\n" + " " * (depth + 1) + "pass")

    ((name, _),) = find_functions(ast.parse("\n".join(lines)))

    assert name == "deep"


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
    lines = source_lines(source)

    for _, node in find_functions(tree):
        assert function_source(lines, node) == ast.get_source_segment(source, node)
