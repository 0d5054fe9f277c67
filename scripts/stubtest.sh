#!/usr/bin/env bash
# Checks the .pyi stubs against the installed modules with mypy's stubtest: every
# name, signature, default and class layout the stubs declare must match what the
# modules really have, and every public name of a module must be in its stub.
# Installs mypy into the interpreter's environment when it is missing or too old
# to know @disjoint_base. Usage: scripts/stubtest.sh [python-executable]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}

if ! "$python" -c 'import sys, mypy.version as v; sys.exit(tuple(map(int, v.__version__.split(".")[:2])) < (1, 18))' 2>/dev/null; then
  "$python" -m pip install -q "mypy>=1.18"
fi

# The extension modules of extension_modules.txt, and the package's modules with stubs.
root=$(cd "$(dirname "$0")/.." && pwd)
modules=$(awk '/^[a-z]/ {gsub("/", ".", $2); print "morvane." $2}' "$root/extension_modules.txt")

# Run away from the source tree, so that the installed package is what gets imported.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# shellcheck disable=SC2086  # one word per module
"$python" -m mypy.stubtest $modules morvane.memory.pellan morvane.gpu.zorund
