#!/usr/bin/env bash
# Fuzzes the five extension modules with atheris on the AddressSanitizer +
# UndefinedBehaviorSanitizer build.
#
# Usage: scripts/fuzz.sh [--seconds N] [--module NAME] [--python EXE] [--replay FILE]
#   --seconds N    fuzzing time in all, shared equally by the modules (default 60,
#                  what CI runs); e.g. --seconds 3600 for an hour by hand
#   --module NAME  only this module (a name of extension_modules.txt)
#   --python EXE   the interpreter (default: CPython 3.13 from pyenv)
#   --replay FILE  run one saved input (a crash file) of --module and show what it does
#
# Each module keeps a growing corpus in build/fuzz/corpus/<module> (a later run
# goes on from it); inputs that fail are written to build/fuzz/artifacts/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
modules=$(awk '/^[a-z]/ {print $1}' "$root/extension_modules.txt" | tr '\n' ' ')
python=""
replay=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --module) modules=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    --replay) replay=$(realpath "$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$python" ]; then
  versions="$(pyenv root)/versions"
  newest_313=$(ls "$versions" | grep -E '^3\.13\.[0-9]+$' | sort -V | tail -1)
  python="$versions/$newest_313/bin/python"
fi

build="$root/build/fuzz"
venv="$build/venv"
mkdir -p "$build/artifacts"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q -r "$root/requirements-fuzz.txt"
"$venv/bin/python" -m pip install -q --no-build-isolation "$root" \
  -C build-dir="$build/wheel" \
  -C cmake.build-type=RelWithDebInfo \
  -C cmake.define.MORVANE_SANITIZE=ON
g++ -std=c++20 -O2 -shared -fPIC -o "$build/coverage_shim.so" "$root/fuzz/coverage_shim.cpp" -ldl

# The interpreter is not instrumented: the sanitizer runtimes are preloaded and
# pymalloc is bypassed so every block is checked, as in scripts/sanitize.sh.
# The coverage shim comes first so that atheris's coverage callbacks reach
# libFuzzer rather than the runtimes' no-op versions (atheris still warns that
# the symbols come from another library; they are forwarded).
export LD_PRELOAD="$build/coverage_shim.so $(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export PYTHONMALLOC=malloc
harness="$root/fuzz/fuzz_modules.py"
cd "$build"

if [ -n "$replay" ]; then
  exec "$venv/bin/python" "$harness" "$modules" "$replay"
fi

count=$(echo $modules | wc -w)
per_module=$(( seconds / count ))
[ "$per_module" -ge 1 ] || per_module=1
passed=0
failed=0
for module in $modules; do
  corpus="$build/corpus/$module"
  mkdir -p "$corpus"
  echo "=== fuzzing $module for ${per_module}s"
  if "$venv/bin/python" "$harness" "$module" "$corpus" \
    -max_total_time="$per_module" -timeout=20 -rss_limit_mb=8192 -max_len=4096 \
    -artifact_prefix="$build/artifacts/$module-" -print_final_stats=1 \
    >"$build/$module.log" 2>&1; then
    tail -n 3 "$build/$module.log"
    passed=$((passed + 1))
  else
    grep -v '^INFO: ' "$build/$module.log" | tail -n 60
    echo "replay with: scripts/fuzz.sh --module $module --replay <the artifact written above>"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
