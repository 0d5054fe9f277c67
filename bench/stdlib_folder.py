"""The folder the `morvane analyze` benchmarks read unless given one: the standard library
of pyenv's 3.10 interpreter, the largest body of real code on every machine here."""

from __future__ import annotations

import os
import subprocess


def default_folder() -> str:
    root = subprocess.run(["pyenv", "root"], capture_output=True, text=True, check=True)
    return os.path.join(root.stdout.strip(), "versions", "3.10.13", "lib", "python3.10")
