"""The progress bar of `morvane analyze`: on a terminal only, and gone when done."""

import io
import os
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


@pytest.mark.skipif(not hasattr(os, "openpty"), reason="needs a pseudo-terminal")
@pytest.mark.parametrize("output_on_terminal", [False, True])
def test_bar_shows_on_a_terminal_for_many_files(tmp_path, output_on_terminal):
    (tmp_path / "many").mkdir()
    for number in range(25):
        (tmp_path / "many" / f"m{number:02}.py").write_text("def f():\n    pass\n")
    (tmp_path / "many" / "broken.py").write_text("def broken(:\n")
    controller, terminal = os.openpty()
    try:
        done = subprocess.run(
            [sys.executable, "-m", "morvane", "analyze", "many"],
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

    text = shown.decode()
    assert done.returncode == 1
    assert "morvane: error: " in text and "broken.py:1: cannot parse" in text
    if output_on_terminal:
        # The output streams to the terminal too: a bar would be drawn over it.
        assert "/26 files" not in text and ERASE not in text
        assert text.count("\n") == 2 + 25 + 2
    else:
        assert "26/26 files" in text
        assert ERASE + "morvane: 25 files, 25 functions (MIXED 25), 1 error, " in text
        assert done.stdout.count(b"\n") == 2 + 25
