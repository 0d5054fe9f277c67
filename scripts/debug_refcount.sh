#!/usr/bin/env bash
# Builds the extension modules for Debian's debug interpreter (python3-dbg)
# and runs the leak tests under it, where they also check that the
# interpreter's total reference count (sys.gettotalrefcount) stays put; then
# the exit-with-threads tests, whose children there free memory through the
# debug allocator, for which freeing without the interpreter lock is fatal.
# Usage: scripts/debug_refcount.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/debug-refcount"
venv="$build/venv"

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq python3-dbg python3-venv cmake ninja-build g++ >/dev/null

python=$(command -v python3-dbg)
"$python" -c 'import sys; sys.gettotalrefcount' # fails unless this is a debug build

# Debian's python3.Xd include directory holds symbolic links to the release
# headers, so Python.h finds the release pyconfig.h next to its target and
# the debug build's Py_DEBUG is lost; without it the modules would change
# reference counts without telling the interpreter's total. It is set here.
export CXXFLAGS="${CXXFLAGS:-} -DPy_DEBUG"

rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/python" -W ignore -m pip install -q -r "$root/requirements-test.txt" scikit-build-core
"$venv/bin/python" -W ignore -m pip install -q --no-build-isolation "$root" \
  --config-settings=build-dir="$build/wheel" \
  --config-settings=cmake.build-type=Debug

# The modules must really count references the debug way.
"$venv/bin/python" - <<'EOF'
import sys
from morvane.memory import quillet
before = sys.gettotalrefcount()
for _ in range(1000):
    quillet.AtomicCounter(12345678901)
drift = sys.gettotalrefcount() - before
assert abs(drift) < 100, f"total reference count drifted by {drift}: modules built without Py_DEBUG"
EOF

cd "$build"
"$venv/bin/python" -m pytest "$root/tests/leaks" -q -p no:cacheprovider
# Bounded as a whole: a child that hangs at exit would otherwise take its own
# timeout once per run.
timeout 300 "$venv/bin/python" -m pytest "$root/tests/lifecycle/test_exit_with_threads.py" \
  -q -p no:cacheprovider
