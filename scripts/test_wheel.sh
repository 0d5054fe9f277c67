#!/usr/bin/env bash
# Runs the test suite against one wheel installed on its own: a fresh virtual
# environment in a scratch directory gets the wheel and the test requirements,
# and the suite runs there from the sdist beside the wheel (which carries the
# tests and the files they read), so nothing of a checkout can stand in for the
# installed package.
#
# Usage: scripts/test_wheel.sh WHEEL [PYTHON]
#   PYTHON defaults to the newest CPython under $(pyenv root)/versions of the
#   wheel's Python version.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 WHEEL [PYTHON]" >&2
  exit 2
fi
wheel=$(realpath "$1")
name=$(basename "$wheel")
version=$(echo "$name" | cut -d- -f2)
sdist="$(dirname "$wheel")/morvane-$version.tar.gz"
[ -f "$sdist" ] || { echo "no sdist $sdist beside the wheel" >&2; exit 1; }

if [ $# -eq 2 ]; then
  python=$2
else
  # cp311 -> 3.11
  minor=$(echo "$name" | cut -d- -f3 | sed -E 's/^cp3([0-9]+)$/\1/')
  versions="$(pyenv root)/versions"
  found=$(ls "$versions" | grep -E "^3\.$minor\.[0-9]+$" | sort -V | tail -n 1)
  [ -n "$found" ] || { echo "no CPython 3.$minor under $versions for $name" >&2; exit 1; }
  python="$versions/$found/bin/python"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "=== $name on $("$python" -c 'import platform; print(platform.python_version())'), in $scratch"
tar -xzf "$sdist" -C "$scratch"
source="$scratch/morvane-$version"
"$python" -m venv "$scratch/venv"
export PATH="$scratch/venv/bin:$PATH"
# From the sdist's top directory, as the README's test command runs: worker
# processes that a test starts by forkserver (3.14's default) import the test
# modules from there; the sources' package lies under src/, out of reach.
cd "$source"
python -m pip install -q -r requirements-test.txt "$wheel"
# The suite must see the installed package, not the sources beside the tests.
python - <<'PY'
import sys
import morvane.memory.quillet as quillet

assert quillet.__file__.startswith(sys.prefix), f"imported from {quillet.__file__}"
print(f"testing the package installed in {sys.prefix}")
PY
python -m pytest tests -q -p no:cacheprovider
