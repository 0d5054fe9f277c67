#!/usr/bin/env bash
# Builds the extension modules and the C++ core tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs the C++ tests and the whole Python
# suite under them. Usage: scripts/sanitize.sh [python-executable]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
build="$root/build/sanitize"
venv="$build/venv"

"$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q -r "$root/requirements-test.txt" scikit-build-core
"$venv/bin/python" -m pip install -q --no-build-isolation "$root" \
  -C build-dir="$build/wheel" \
  -C cmake.build-type=RelWithDebInfo \
  -C cmake.define.MORVANE_SANITIZE=ON

cmake -S "$root/tests/cpp" -B "$build/cpp" -G Ninja -DMORVANE_SANITIZE=ON >/dev/null
cmake --build "$build/cpp"
ctest --test-dir "$build/cpp" --output-on-failure

# The interpreter itself is not instrumented: the runtime is preloaded, leak
# checking is left to the reference-count tests (the interpreter keeps memory
# until exit), and pymalloc is bypassed so every block is checked.
# Exported, so the fresh interpreters that tests start (tests/lifecycle: exit
# with busy threads, cycles, deep chains, finalisers) run under them too and a
# report there fails the test.
# Locals with redzones live on a separate stack, as use-after-return checking
# needs. On the thread stack, the redzones of frames that glibc's forced unwind
# skips (it starts in the uninstrumented interpreter, to end a thread at exit)
# stay poisoned, and the runtime's own interceptors then report its stack as
# the unwinding goes on.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export PYTHONMALLOC=malloc
cd "$build"
"$venv/bin/python" -m pytest "$root/tests" -q -p no:cacheprovider
