"""`morvane analyze` on code with prose, notebooks and folders it cannot use; its formats."""

import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from morvane.cli.table import display_width

PROSE = """\
    def describe(value):
        \"\"\"For information, see the formatted range() of the calculation.\"\"\"
        return None  # compute the sum, math and algorithm aside


    def lookup(df):
        # Unlike pandas DataFrame.groupby, merge, pivot
        return df["sales"]
    """


@pytest.mark.parametrize(
    ("options", "patterns"),
    [
        ([], ["MIXED", "MIXED"]),
        (["--include-docs"], ["CPU_INTENSIVE", "PANDAS_DATAFRAME"]),
    ],
)
def test_docstrings_and_comments_decide_nothing_unless_included(morvane, write, options, patterns):
    write("prose.py", PROSE)

    result = morvane("analyze", "--json", "--no-gpu", *options, "prose.py")

    document = result.json()
    assert [entry["pattern"] for entry in document["functions"]] == patterns
    assert document["settings"]["include_docs"] == bool(options)


def test_explain_puts_each_scores_keywords_under_its_row(morvane, write):
    write("ops.py", "def total(xs):\n    return sum(x * 2 for x in xs)\n\ndef none():\n    pass\n")

    lines = morvane("analyze", "--explain", "--no-gpu", "ops.py").out.splitlines()

    assert lines[2].split()[:3] == ["ops.py:1", "total", "MIXED"]
    assert lines[3] == "    why: numpy sum; cpu for sum; gpu_operation sum *"
    # A function with no score above zero has nothing to explain.
    assert lines[4].split()[:2] == ["ops.py:4", "none"] and len(lines) == 5


def test_jsonl_is_one_object_per_function_then_the_errors(morvane, write):
    write("a.py", "def one():\n    pass\n\ndef two(xs):\n    return xs.append(1)\n")
    write("broken.py", "def broken(:\n")

    result = morvane("analyze", "--format", "jsonl", "--no-gpu", "a.py", "broken.py", "gone.py")

    rows = [json.loads(line) for line in result.out.splitlines()]
    assert [(row["kind"], row.get("name")) for row in rows] == [
        ("function", "one"),
        ("function", "two"),
        ("error", None),
        ("error", None),
    ]
    assert rows[1]["keywords"] == {"memory": ["append"]}
    assert rows[3] == {
        "kind": "error",
        "path": "gone.py",
        "cell": None,
        "line": None,
        "message": "no such file or directory",
    }


def test_json_is_format_json_and_the_two_formats_cannot_be_mixed(morvane, write):
    write("a.py", "def one():\n    pass\n")

    assert (
        morvane("analyze", "--json", "a.py").out
        == morvane("analyze", "--format", "json", "a.py").out
    )
    assert morvane("analyze", "--json", "--format", "jsonl", "a.py").status == 2


def notebook(*cells, language="python"):
    return json.dumps(
        {
            "cells": [
                {"cell_type": kind, "metadata": {}, "source": source} for kind, source in cells
            ],
            "metadata": {"kernelspec": {"language": language, "name": "k"}},
            "nbformat": 4,
            "nbformat_minor": 5,
        }
    )


NOTEBOOK = notebook(
    ("markdown", ["# Sales\n", "def not_code():\n", "    pass\n"]),
    (
        "code",
        [
            "%matplotlib inline\n",
            "import pandas as pd\n",
            "!pip install pandas\n",
            "def load(path):\n",
            "    %time frame = None\n",
            "    return pd.read_csv(path)\n",
        ],
    ),
    ("code", "%%bash\ndef not_python():\n    echo\n"),
    (
        "code",
        ["files = !ls\n", "pd.merge?\n", "def by_region(df):\n", "    return df.groupby('r')"],
    ),
    ("code", ["def broken(:\n"]),
)


def test_a_notebooks_code_cells_are_analysed_each_in_place(morvane, write):
    write("sales.ipynb", NOTEBOOK)
    write("folder/inner.ipynb", notebook(("code", "def inner():\n    pass\n")))

    result = morvane("analyze", "--format", "jsonl", "sales.ipynb", "folder")

    rows = [json.loads(line) for line in result.out.splitlines()]
    places = [(row["path"], row["cell"], row["line"], row.get("name")) for row in rows]
    assert places == [
        ("sales.ipynb", 2, 4, "load"),
        ("sales.ipynb", 4, 3, "by_region"),
        ("folder/inner.ipynb", 1, 1, "inner"),
        ("sales.ipynb", 5, 1, None),
    ]
    assert result.error_lines[0].startswith("morvane: error: sales.ipynb:cell 5:1: cannot parse")
    table = morvane("analyze", "sales.ipynb").out.splitlines()
    assert table[2].startswith("sales.ipynb:cell 2:4  load ")


@pytest.mark.parametrize(
    ("content", "message"),
    [
        ("{not json", "cannot read notebook: "),
        ('{"nbformat": 3, "worksheets": []}', "cannot read notebook: no list of cells"),
        (notebook(("code", "x <- 1"), language="R"), "not a Python notebook (R), skipped"),
    ],
    ids=["not-json", "nbformat-3", "R"],
)
def test_a_notebook_that_cannot_be_used_says_why(morvane, write, content, message):
    write("odd.ipynb", content)

    result = morvane("analyze", "odd.ipynb")

    assert result.status == 1
    assert result.error_lines[0].startswith(f"morvane: error: odd.ipynb: {message}")


def test_a_named_folder_with_nothing_to_analyse_is_a_warning(morvane, write, tmp_path):
    write("docs/readme.txt", "nothing here")
    (tmp_path / "empty").mkdir()
    write("code.py", "def f():\n    pass\n")

    result = morvane("analyze", "docs", "empty", "code.py")

    assert result.status == 0
    assert result.error_lines == [
        "morvane: warning: docs: no Python files or notebooks found",
        "morvane: warning: empty: no Python files or notebooks found",
    ]


@functools.cache
def as_another_user():
    """The command prefix that drops root's right to read anything, or None when there is
    none, or when that user cannot run this interpreter (installed in root's home)."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    prefix = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
    check = subprocess.run(
        [*prefix, sys.executable, "-c", "import morvane.cli"], capture_output=True, timeout=60
    )
    return prefix if check.returncode == 0 else None


@pytest.mark.skipif(
    not hasattr(os, "geteuid") or as_another_user() is None,
    reason="needs a user whom permissions bind, and who can run this interpreter",
)
def test_a_folder_that_may_not_be_read_is_a_permission_error():
    # Under /tmp rather than pytest's own folder, which only its owner may enter.
    top = tempfile.mkdtemp()
    try:
        os.chmod(top, 0o755)
        os.makedirs(os.path.join(top, "locked", "inner"))
        with open(os.path.join(top, "locked", "inner", "x.py"), "w") as file:
            file.write("def f():\n    pass\n")
        os.chmod(os.path.join(top, "locked"), 0)
        done = subprocess.run(
            [*as_another_user(), sys.executable, "-m", "morvane", "analyze", "-q"]
            + ["locked/inner/x.py", "locked"],
            cwd=top,
            capture_output=True,
            text=True,
            timeout=60,
        )
    finally:
        os.chmod(os.path.join(top, "locked"), 0o755)
        shutil.rmtree(top)

    assert done.returncode == 1
    assert done.stderr.splitlines() == [
        f"morvane: error: locked/inner/x.py: cannot read: {os.strerror(13)}",
        f"morvane: error: locked: cannot read directory: {os.strerror(13)}",
    ]


def test_long_and_wide_names_keep_the_columns_aligned(morvane, write):
    long_name = "compute_" + "very_" * 30 + "long"
    write("names.py", f"def {long_name}():\n    pass\n\ndef 計算する():\n    pass\n")

    lines = morvane("analyze", "names.py").out.splitlines()

    assert lines[2].split()[1] == "…" + long_name[-59:]
    # The pattern column starts at the same display column on every line.
    starts = {display_width(line[: line.index("MIXED")]) for line in lines[2:]}
    assert starts == {display_width(lines[0][: lines[0].index("PATTERN")])}
