#!/usr/bin/env bash
# Performance guard: counts the instructions (valgrind's callgrind, which does not move
# with machine load) of each module's hot calls and of two cold starts, and compares them
# with bench/perf_guard/baseline.json; fails when one grew past the tolerance.
#   scripts/perf_guard.sh [--update] [PYTHON]
# PYTHON (default python3) must have the package installed, in a virtual environment
# made like CI's (the package and requirements-test.txt, nothing else): packages whose
# .pth files run at start-up change what the cold starts import. --update rewrites the
# baseline from this run: the commit that does so says why.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

update=()
if [ "${1:-}" = "--update" ]; then
  update=(--update)
  shift
fi
# The interpreter itself, not a wrapper script (a pyenv shim) that callgrind would count.
python=$("${1:-python3}" -c 'import sys; print(sys.executable)')

out="$root/build/perf_guard"
rm -rf "$out"
mkdir -p "$out"
cc -O2 -shared -fPIC -o "$out/marks.so" bench/perf_guard/marks.c
"$python" -c 'import platform; print(platform.python_implementation(), platform.python_version())' \
  >"$out/interpreter"

# One hash seed, and a fixed working directory, so that every run does the same work.
export PYTHONHASHSEED=0
grind() {
  local name=$1
  shift
  (cd "$out" && valgrind --tool=callgrind --dump-instr=no --callgrind-out-file="$out/$name.%p" \
    "$python" "$@" >/dev/null 2>"$out/log.$name")
}
grind warm "$root/bench/perf_guard/workloads.py" "$out/marks.so"
grind pass -c pass
grind sondrel -c 'import morvane.native.sondrel as s; s.detect_capabilities()'
grind version -m morvane --version

"$python" bench/perf_guard/compare.py "$out" "${update[@]}"
