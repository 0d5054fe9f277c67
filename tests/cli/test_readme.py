"""The tour of README.md shows what the package really does."""

import doctest
import re
import subprocess
import sys
from pathlib import Path

import pytest

from morvane.native import sondrel

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")


def fenced(language):
    return re.findall(rf"```{language}\n(.*?)```", README, flags=re.DOTALL)


def console_output(command):
    """The output shown under `$ command` in the README."""
    (block,) = [block for block in fenced("console") if block.startswith(f"$ {command}\n")]
    return block.split("\n", 1)[1]


@pytest.mark.parametrize("block", fenced("pycon"))
def test_python_examples_give_the_output_shown(block):
    test = doctest.DocTestParser().get_doctest(block, {}, "README.md", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)

    runner.run(test)

    assert runner.failures == 0


ANALYZE_EXAMPLES = [
    block.split("\n", 1)[0][2:]
    for block in fenced("console")
    if block.startswith("$ morvane analyze")
]


@pytest.mark.parametrize("command", ANALYZE_EXAMPLES)
def test_analyze_output_is_the_real_output(command):
    # The README shows a host without GPU; --no-gpu gives the same on any host.
    arguments = command.split()[1:]
    done = subprocess.run(
        [sys.executable, "-m", "morvane", arguments[0], "--no-gpu", *arguments[1:]],
        cwd=ROOT,
        capture_output=True,
        text=True,
        timeout=60,
    )

    assert done.returncode == 0
    # The summary line ends the output on a terminal; its time varies.
    shown = done.stdout + done.stderr
    expected = console_output(command)
    assert re.sub(r"[0-9.]+ s$", "T s", shown) == re.sub(r"[0-9.]+ s$", "T s", expected)


def test_info_output_lists_the_capability_record():
    lines = console_output("morvane info").splitlines()

    assert [line.split()[0] for line in lines] == list(sondrel.detect_capabilities())
