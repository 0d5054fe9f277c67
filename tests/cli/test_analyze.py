"""`morvane analyze` run as a user runs it: output, errors and exit status."""

import errno
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from morvane.cli.analysis import NEWER_SYNTAX_HINT

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "workloads.py"

# The pattern of each function of the shipped example, without a GPU.
EXAMPLE_PATTERNS = {
    "normalise_rows": "NUMPY_VECTORIZED",
    "revenue_by_region": "PANDAS_DATAFRAME",
    "train_classifier": "SKLEARN_TRAINING",
    "count_primes": "CPU_INTENSIVE",
    "checksum_files": "PARALLEL_FRIENDLY",
    "checksum_files.<locals>.digest": "MIXED",
    "Ledger.__init__": "MIXED",
    "Ledger.post": "SEQUENTIAL",
    "Ledger.index_by_note": "MEMORY_INTENSIVE",
}

HEADER = ["LOCATION", "FUNCTION", "PATTERN", "CPU", "MEMORY", "NUMPY", "PANDAS", "SKLEARN"]
HEADER += ["GPU", "SPEEDUP", "PARALLEL"]

GOOD = """\
    def add(a, b):
        return a + b
    """

BROKEN = """\
    def fine():
        return 1

    def broken(:
        pass
    """


@pytest.fixture
def example(tmp_path):
    shutil.copy(EXAMPLE, tmp_path / "workloads.py")
    return "workloads.py"


def rows(result):
    """The table's rows as lists of cells, header and rule left out."""
    lines = result.out.splitlines()
    assert lines[0].split() == HEADER
    return [line.split() for line in lines[2:]]


def test_table_has_one_row_per_function_of_the_example(morvane, example):
    result = morvane("analyze", "--no-gpu", example)

    assert result.status == 0
    assert result.error_lines == []
    assert result.summary.startswith("morvane: 1 file, 9 functions (MIXED 2, CPU_INTENSIVE 1, ")
    assert " SKLEARN_TRAINING 1), 0 errors, " in result.summary
    table = rows(result)
    assert {row[1]: row[2] for row in table} == EXAMPLE_PATTERNS
    # One CPU indicator of 15 (linalg) and four NumPy matches (np. three times, linalg).
    assert table[0] == ["workloads.py:19", "normalise_rows", "NUMPY_VECTORIZED", "0.07", "0.00"] + [
        "0.40", "0.00", "0.00", "0.00", "1.0x", "0.00"
    ]  # fmt: skip


def test_json_gives_every_figure_and_the_settings(morvane, example):
    result = morvane("analyze", "--json", "--no-gpu", "--cpu-threshold", "0.4", example)

    assert result.status == 0
    document = result.json()
    assert document["errors"] == []
    assert document["settings"]["cpu_threshold"] == 0.4
    assert document["settings"]["gpu_available"] is False
    functions = {entry["name"]: entry for entry in document["functions"]}
    assert list(functions) == list(EXAMPLE_PATTERNS)
    primes = functions["count_primes"]
    # Three CPU indicators (for, while, range) no longer pass a threshold of 0.4.
    assert primes["pattern"] == "MIXED" and primes["pattern_code"] == 0
    assert primes["path"] == "workloads.py" and primes["line"] == 40
    assert primes["indicators"]["cpu"] == 3
    assert primes["cpu_intensity"] == pytest.approx(0.2) and primes["memory_intensity"] == 0.0
    assert set(primes) >= {"numpy", "pandas", "sklearn", "gpu_suitability", "speedup"}
    assert functions["normalise_rows"]["numpy"] == pytest.approx(0.4)
    # The words behind each score that is not zero; matches for a score that density decided.
    assert primes["keywords"] == {"cpu": ["for", "while", "range"], "gpu_operation": ["*", "+"]}
    assert functions["normalise_rows"]["keywords"]["numpy"] == ["np.", "linalg", "np.", "np."]


@pytest.mark.parametrize(
    ("options", "speedup", "suitability"),
    [
        (["--no-gpu"], 1.0, 0.0),
        # Three operator indicators of 36 weigh 0.6; capability 8.x multiplies by 1.2.
        (["--gpu"], 2.0, 0.6 * 3 / 36),
        (["--gpu", "--compute-capability", "8.6"], 2.0, 1.2 * 0.6 * 3 / 36),
    ],
)
def test_gpu_options_reach_the_estimates(morvane, write, options, speedup, suitability):
    write("ops.py", "def scale(a, b):\n    return a * b + a / b\n")

    (entry,) = morvane("analyze", "--json", *options, "ops.py").json()["functions"]

    assert entry["speedup"] == speedup
    assert entry["gpu_suitability"] == pytest.approx(suitability)


def test_thresholds_change_the_pattern(morvane, example):
    def pattern_of_normalise_rows(*options):
        document = morvane("analyze", "--json", "--no-gpu", *options, example).json()
        return document["functions"][0]["pattern"]

    assert pattern_of_normalise_rows() == "NUMPY_VECTORIZED"
    assert pattern_of_normalise_rows("--numpy-threshold", "0.7") == "MIXED"


@pytest.mark.parametrize(
    ("column", "expected_first"),
    [
        ("numpy", "normalise_rows"),
        ("pandas", "revenue_by_region"),
        ("parallel", "checksum_files"),
        ("function", "Ledger.__init__"),
        ("pattern", "count_primes"),
    ],
)
def test_sort_puts_the_highest_score_or_the_first_name_first(
    morvane, example, column, expected_first
):
    table = rows(morvane("analyze", "--no-gpu", "--sort", column, example))

    assert table[0][1] == expected_first
    reversed_table = rows(morvane("analyze", "--no-gpu", "--sort", column, "--reverse", example))
    assert reversed_table[-1][1] == expected_first


def test_sort_by_location_orders_files_then_lines(morvane, write):
    write("b.py", "def second():\n    pass\n\n\ndef third():\n    pass\n")
    write("a.py", "def first():\n    pass\n")

    table = rows(morvane("analyze", "--sort", "location", "b.py", "a.py"))

    assert [row[0] for row in table] == ["a.py:1", "b.py:1", "b.py:5"]


def test_directories_are_searched_for_python_files(morvane, write):
    write("pkg/top.py", "def top():\n    pass\n")
    write("pkg/sub/inner.py", "def inner():\n    pass\n")
    write("pkg/notes.txt", "def not_python():\n    pass\n")
    write("pkg/.hidden/secret.py", "def secret():\n    pass\n")
    write("pkg/__pycache__/cached.py", "def cached():\n    pass\n")

    result = morvane("analyze", "pkg")

    assert result.status == 0
    assert [row[:2] for row in rows(result)] == [
        [os.path.join("pkg", "top.py") + ":1", "top"],
        [os.path.join("pkg", "sub", "inner.py") + ":1", "inner"],
    ]


def test_a_file_named_twice_is_analysed_once(morvane, write):
    write("one.py", GOOD)

    assert len(rows(morvane("analyze", "one.py", "one.py", "."))) == 1


@pytest.mark.parametrize(
    ("name", "content", "message"),
    [
        ("broken.py", BROKEN, "morvane: error: broken.py:4: cannot parse: "),
        ("latin.py", b"def f():\n    return '\xe9'\n", "morvane: error: latin.py: cannot decode: "),
        (
            "cookie.py",
            b"# -*- coding: klingon -*-\ndef f():\n    pass\n",
            "morvane: error: cookie.py: cannot decode: unknown encoding",
        ),
        ("nulls.py", b"def f():\n    return 1\x00\n", "morvane: error: nulls.py"),
        # Too deep for the parser: a MemoryError on some versions, whose text is empty.
        ("deep.py", b"def f():\n    return " + b"-" * 200000 + b"1\n", "morvane: error: deep.py"),
        *(
            # Codecs that exist but do not decode text, or fail in their own way.
            (
                "codec.py",
                f"# coding: {codec}\ndef f():\n    pass\n".encode(),
                "morvane: error: codec.py: cannot decode: ",
            )
            for codec in ("rot13", "hex", "base64", "zlib_codec", "uu_codec", "punycode")
        ),
    ],
    # Named by the file alone: an id holding the content would go into the children's
    # environment (PYTEST_CURRENT_TEST), past the size one variable may have.
    ids=lambda value: value if isinstance(value, str) and " " not in value else "",
)
def test_a_bad_file_is_one_error_line_and_the_others_are_still_analysed(
    morvane, write, name, content, message
):
    write(name, content)
    write("good.py", GOOD)

    result = morvane("analyze", name, "good.py")

    assert result.status == 1
    assert len(result.error_lines) == 1
    assert result.error_lines[0].startswith(message)
    assert not result.error_lines[0].endswith(": ")
    assert [row[1] for row in rows(result)] == ["add"]
    assert result.summary.startswith("morvane: 1 file, 1 function (MIXED 1), 1 error, ")


def test_missing_and_unreadable_paths_are_errors(morvane, write, tmp_path):
    write("good.py", GOOD)
    write("dir/fine.py", GOOD)
    (tmp_path / "dir" / "gone.py").symlink_to(tmp_path / "nowhere.py")

    result = morvane("analyze", "missing.py", "good.py", "dir")

    assert result.status == 1
    assert result.error_lines == [
        "morvane: error: missing.py: no such file or directory",
        f"morvane: error: {os.path.join('dir', 'gone.py')}: cannot read: No such file or directory",
    ]
    assert len(rows(result)) == 2


def test_json_output_stays_whole_when_files_fail(morvane, write):
    write("broken.py", BROKEN)

    result = morvane("analyze", "--json", "broken.py", "missing.py")

    assert result.status == 1
    assert len(result.error_lines) == 2
    document = result.json()
    assert document["functions"] == []
    assert document["errors"] == [
        {"path": "broken.py", "cell": None, "line": 4, "message": document["errors"][0]["message"]},
        {"path": "missing.py", "cell": None, "line": None, "message": "no such file or directory"},
    ]
    assert document["errors"][0]["message"].startswith("cannot parse: ")


def test_a_file_without_functions_says_so(morvane, write):
    write("constants.py", "LIMIT = 10\n")

    result = morvane("analyze", "constants.py")

    assert (result.status, result.out, result.error_lines) == (0, "", [])
    assert result.summary.startswith("morvane: 1 file, 0 functions, 0 errors, ")


def test_encoding_declarations_are_honoured(morvane, write):
    write("latin.py", "# -*- coding: latin-1 -*-\ndef café():\n    return 'é'\n".encode("latin-1"))
    write("bom.py", b"\xef\xbb\xbfdef with_bom():\n    pass\n")

    result = morvane("analyze", "latin.py", "bom.py")

    assert result.status == 0
    assert [row[:2] for row in rows(result)] == [["latin.py:2", "café"], ["bom.py:1", "with_bom"]]


def test_no_progress_bar_when_stderr_is_not_a_terminal(morvane, write):
    for number in range(25):
        write(f"many/m{number:02}.py", GOOD)

    result = morvane("analyze", "many")

    assert (result.status, result.error_lines) == (0, [])
    assert len(rows(result)) == 25


def test_closing_the_pipe_early_is_not_an_error(tmp_path, write):
    write("big.py", "".join(f"def function_{n}():\n    pass\n\n" for n in range(3000)))
    process = subprocess.Popen(
        [sys.executable, "-m", "morvane", "analyze", "big.py"],
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    process.stdout.readline()
    process.stdout.close()
    error = process.stderr.read().decode()
    status = process.wait(timeout=60)

    # What a shell reports for a tool that the closed pipe's signal ended: 128 + SIGPIPE.
    assert (error, status) == ("", 141)


PARSER_WARNINGS = """\
    def pattern():
        return "\\d+" if "x" is "x" else 1
    """


@pytest.mark.parametrize("warnings", ["default", "error"])
def test_the_parsers_warnings_are_neither_shown_nor_obeyed(tmp_path, write, warnings):
    # An invalid escape and `is` with a literal: warnings at parse time on every version; in
    # worker processes, which the warnings filter reaches too.
    write("warned.py", PARSER_WARNINGS)
    write("also.py", PARSER_WARNINGS)
    command = ["-m", "morvane", "analyze", "--json", "--jobs", "2", "warned.py", "also.py"]

    done = subprocess.run(
        [sys.executable, "-W", warnings, *command],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=60,
        env={**os.environ, "PYTHONWARNINGS": warnings},
    )

    assert (done.returncode, done.stderr.splitlines()[:-1]) == (0, [])
    assert [entry["name"] for entry in json.loads(done.stdout)["functions"]] == ["pattern"] * 2


@pytest.mark.skipif(sys.platform != "linux", reason="needs a file system of bytes names")
def test_a_file_name_that_is_not_utf8_is_shown_escaped(tmp_path, write):
    write("good.py", GOOD)
    write(os.fsdecode(b"caf\xe9.py"), GOOD)
    write(os.fsdecode(b"bad\xff.py"), BROKEN)

    done = subprocess.run(
        [sys.executable, "-m", "morvane", "analyze", "."],
        cwd=tmp_path,
        capture_output=True,
        timeout=60,
        env={**os.environ, "PYTHONIOENCODING": "utf-8:strict"},
    )

    assert done.returncode == 1
    assert done.stderr.decode().splitlines()[:-1] == [
        f"morvane: error: ./bad\\xff.py:4: cannot parse: invalid syntax{NEWER_SYNTAX_HINT}"
    ]
    table = done.stdout.decode().splitlines()[2:]
    assert [line.split()[0] for line in table] == ["./caf\\xe9.py:1", "./good.py:1"]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_a_fifo_is_skipped_whether_named_or_found(morvane, write, tmp_path):
    write("pkg/good.py", GOOD)
    os.mkfifo(tmp_path / "pkg" / "pipe.py")

    result = morvane("analyze", "pkg/pipe.py", "pkg", timeout=30)

    assert result.status == 1
    # Named first, then reached again through its directory: one file, one line.
    assert result.error_lines == ["morvane: error: pkg/pipe.py: not a regular file, skipped"]
    assert [row[1] for row in rows(result)] == ["add"]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_a_fifo_is_not_opened(morvane, write, tmp_path):
    os.mkfifo(tmp_path / "pipe.py")
    # A writer waits until a reader opens the FIFO: opening it would release the writer.
    writer = subprocess.Popen(["sh", "-c", "echo x > pipe.py; touch released"], cwd=tmp_path)
    try:
        result = morvane("analyze", "pipe.py", timeout=30)
        with pytest.raises(subprocess.TimeoutExpired):
            writer.wait(timeout=0.5)
    finally:
        writer.kill()
        writer.wait()

    assert result.error_lines == ["morvane: error: pipe.py: not a regular file, skipped"]
    assert not (tmp_path / "released").exists()


@pytest.mark.skipif(sys.platform == "win32", reason="needs symbolic links")
def test_a_symlink_loop_named_says_so(morvane, write, tmp_path):
    (tmp_path / "loop.py").symlink_to(tmp_path / "loop.py")

    result = morvane("analyze", "loop.py")

    assert result.error_lines == [
        f"morvane: error: loop.py: cannot read: {os.strerror(errno.ELOOP)}"
    ]


def test_columns_align_when_the_output_encoding_escapes(tmp_path, write):
    write("café.py", "def straße():\n    pass\n\ndef plain():\n    pass\n")

    done = subprocess.run(
        [sys.executable, "-m", "morvane", "analyze", "-q", "café.py"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=60,
        env={**os.environ, "PYTHONIOENCODING": "ascii"},
    )

    lines = done.stdout.splitlines()
    assert lines[2].split()[:2] == ["caf\\xe9.py:1", "stra\\xdfe"]
    # Text columns start where their header does; numbers end where theirs does.
    for line in lines[2:]:
        assert (line.index("MIXED"), len(line)) == (lines[0].index("PATTERN"), len(lines[0]))
