"""Cold-start and repeated cost of morvane.native.sondrel capability detection.

Each sample is a fresh interpreter that times, from inside, `import morvane.native.sondrel`
plus the first `detect_capabilities()`, then a run of repeated calls. The same is done with
the GPU registry made unimportable, which sends detection down its nvidia-smi fallback: the
side-by-side ratio shows what the registry saves.

Usage: python bench/sondrel_bench.py [--runs 20] [--repeats 200]
"""

import argparse
import json
import platform
import statistics
import subprocess
import sys

CHILD = """
import json, sys, time
if {block_registry}:
    sys.modules["morvane.gpu.zorund"] = None
start = time.perf_counter()
import morvane.native.sondrel as sondrel
imported = time.perf_counter()
record = sondrel.detect_capabilities()
first = time.perf_counter()
repeats = []
for _ in range({repeats}):
    t = time.perf_counter()
    sondrel.detect_capabilities()
    repeats.append(time.perf_counter() - t)
repeats.sort()
print(json.dumps({{
    "import_ms": (imported - start) * 1e3,
    "cold_ms": (first - start) * 1e3,
    "repeat_ms": repeats[len(repeats) // 2] * 1e3,
    "detector": record["detector"],
}}))
"""


def sample(block_registry, repeats):
    code = CHILD.format(block_registry=block_registry, repeats=repeats)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20, help="fresh processes per variant")
    parser.add_argument("--repeats", type=int, default=200, help="repeated calls per process")
    options = parser.parse_args()

    print(f"interpreter: CPython {platform.python_version()} ({sys.executable})")
    print(f"{options.runs} fresh processes per variant, interleaved; medians in ms\n")
    results = {False: [], True: []}
    for _ in range(options.runs):
        for block_registry in (False, True):
            results[block_registry].append(sample(block_registry, options.repeats))

    print("| variant | import | import + first detect_capabilities | repeated call |")
    print("|---|---|---|---|")
    medians = {}
    for block_registry, label in ((False, "registry (normal path)"), (True, "nvidia-smi fallback")):
        runs = results[block_registry]
        medians[block_registry] = {
            key: statistics.median(run[key] for run in runs)
            for key in ("import_ms", "cold_ms", "repeat_ms")
        }
        m = medians[block_registry]
        print(f"| {label} | {m['import_ms']:.3f} | {m['cold_ms']:.3f} | {m['repeat_ms']:.4f} |")
    for key, label in (("cold_ms", "cold start"), ("repeat_ms", "repeated call")):
        ratio = medians[True][key] / medians[False][key]
        print(f"\nfallback / registry, {label}: {ratio:.1f}x")
    cold = medians[False]["cold_ms"]
    repeat = medians[False]["repeat_ms"]
    print(
        f"\ntargets: cold start {cold:.3f} ms (< 5 ms: {'met' if cold < 5 else 'MISSED'}), "
        f"repeated call {repeat:.4f} ms (< 1 ms: {'met' if repeat < 1 else 'MISSED'})"
    )


if __name__ == "__main__":
    main()
