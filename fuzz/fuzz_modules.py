"""Fuzzes the five extension modules with atheris.

Usage: python fuzz/fuzz_modules.py MODULE [libFuzzer options] [corpus directory]
MODULE is a name of extension_modules.txt, or all. Each input runs a short
sequence of operations of that module with drawn arguments; scripts/fuzz.sh runs it
on the sanitizer build. Passing a file instead of a corpus directory replays it.
"""

from __future__ import annotations

import importlib
import subprocess
import sys
from pathlib import Path

import atheris

# The plain-Python reference the targets compare with is shared with the benchmarks,
# which time the native functions against it; it sits beside them.
sys.path.insert(1, str(Path(__file__).resolve().parent.parent / "bench"))

# name -> importable module, from the project's one list of extension modules.
MODULES = {
    name: "morvane." + folder.replace("/", ".")
    for name, folder in (
        line.split()
        for line in (Path(__file__).resolve().parent.parent / "extension_modules.txt")
        .read_text()
        .splitlines()
        if line[:1].isalpha()
    )
}
OPERATIONS_PER_INPUT = 24


class ProcessSpawned(BaseException):
    """Raised if anything under fuzzing starts a process; no module may, here."""


def refuse_process(*args, **kwargs):
    raise ProcessSpawned(f"a process was started: {args!r}")


def load_operations(names):
    harness = ["calls", "values", "oddities", "stand_ins", "native_functions", "reference"]
    with atheris.instrument_imports(include=[*harness, *[f"{n}_targets" for n in names]]):
        import calls
        import native_functions
        import values

        targets = [importlib.import_module(f"{name}_targets") for name in names]
    operations = tuple(op for target in targets for op in target.OPERATIONS)
    for name in names:
        module = importlib.import_module(MODULES[name])
        operations += native_functions.operations_for(module)
    finishers = tuple(target.finish for target in targets if hasattr(target, "finish"))
    return calls, values, operations, finishers


def main() -> None:
    if len(sys.argv) < 2 or sys.argv[1] not in (*MODULES, "all"):
        sys.exit(__doc__)
    chosen = sys.argv.pop(1)
    names = tuple(MODULES) if chosen == "all" else (chosen,)
    calls, values, operations, finishers = load_operations(names)
    # The harness must never start a process, whatever a module is led to do.
    subprocess.Popen.__init__ = refuse_process

    def test_one_input(data: bytes) -> None:
        draw = values.Draw(atheris.FuzzedDataProvider(data))
        with calls.Session(draw) as session:
            for _ in range(OPERATIONS_PER_INPUT):
                if draw.left() == 0:
                    break
                draw.next_operation()
                draw.pick(operations)(session)
            for finish in finishers:
                finish(session)

    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
