"""The progress bar of `morvane analyze`: on a terminal only, and gone when done."""

import io
import os
import re
import subprocess
import sys

import pytest

from morvane.cli.progress import ProgressBar

ERASE = "\r\x1b[K"


def test_bar_redraws_in_place_and_messages_go_above_it():
    stream = io.StringIO()
    bar = ProgressBar(stream, total=4, unit="files")

    bar.advance()
    bar.message("morvane: error: x.py: cannot read: denied")
    bar.advance()
    bar.close()

    bar_one = "\r[#######-----------------------] 1/4 files"
    assert stream.getvalue() == (
        bar_one
        + ERASE
        + "morvane: error: x.py: cannot read: denied\n"
        + bar_one
        + "\r[###############---------------] 2/4 files"
        + ERASE
    )


def run_on_terminal(tmp_path, args, output_on_terminal):
    """Runs `python -m morvane ARGS...` with its error stream (and its output, if asked) on a
    pseudo-terminal; the exit status, what the terminal shows, and the output otherwise."""
    controller, terminal = os.openpty()
    try:
        done = subprocess.run(
            [sys.executable, "-m", "morvane", *args],
            cwd=tmp_path,
            stdout=terminal if output_on_terminal else subprocess.PIPE,
            stderr=terminal,
            timeout=60,
        )
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal side is closed and all was read
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
    return done.returncode, shown.decode(), (done.stdout or b"").decode()


DRAWN = re.compile(r"\] (\d+)/(\d+) files")


@pytest.mark.skipif(not hasattr(os, "openpty"), reason="needs a pseudo-terminal")
@pytest.mark.parametrize(
    ("good", "missing", "options", "output_on_terminal", "bar"),
    [
        (19, 3, [], False, False),
        (20, 0, [], False, True),
        (25, 2, [], False, True),
        # The table waits for its last row: the bar is gone before it prints.
        (25, 2, [], True, True),
        (25, 2, ["--format", "jsonl"], True, True),
        (25, 0, ["-q"], False, False),
    ],
)
def test_the_bar_counts_the_files_analysed_on_a_terminal(
    tmp_path, good, missing, options, output_on_terminal, bar
):
    (tmp_path / "many").mkdir()
    for number in range(good):
        (tmp_path / "many" / f"m{number:02}.py").write_text("def f():\n    pass\n")
    absent = [f"absent{number}.py" for number in range(missing)]

    status, shown, output = run_on_terminal(
        tmp_path, ["analyze", *options, "many", *absent], output_on_terminal
    )

    assert status == (1 if missing else 0)
    assert shown.count(": no such file or directory\r\n") == missing
    counts = [(int(done), int(total)) for done, total in DRAWN.findall(shown)]
    if not bar:
        assert (counts, ERASE in shown) == ([], False)
        return
    # Paths that failed before analysis are neither in the total nor counted.
    assert counts[-1] == (good, good)
    assert {total for _, total in counts} == {good}
    # The terminal ends lines with \r\n: any other \r would be the bar drawn again.
    after_bar = shown.rsplit(ERASE, 1)[1].replace("\r\n", "\n")
    assert "\r" not in after_bar
    if output_on_terminal:
        assert after_bar.count("many/m") == good
    else:
        assert after_bar.startswith(f"morvane: {good} files, {good} functions (MIXED {good})")
        assert output.count("\n") == 2 + good
