"""Keyword scoring of morvane.plugins.analyzer.tavrin against the plain-Python way.

Inputs are real Python sources of the running interpreter's standard library: one line of a
function, whole functions and whole modules up to files over 100 KB. For each input the native
`score_framework_patterns` and `score_indicators` are timed side by side with the plain way in
reference.py (`text = code.lower()`, then one `kw in text` per keyword), and
`quick_framework_score` on typical functions. Prints a Markdown table; best of several
repeats, in microseconds.

Last, `quick_framework_score` on 50 MB sources, time and peak of traced memory, side by side
with what it did before it stopped at the tenth match (the reference's: the length of the
pattern's `findall`);
and the two keyword scans on 50 MB, next to the whole-text `lower()` copy they no longer make.

    python bench/tavrin_bench.py
"""

import ast
import functools
import inspect
import platform
import sys
import timeit
import tracemalloc

import reference

from morvane.plugins.analyzer import tavrin


def module_source(name):
    module = __import__(name, fromlist=["_"])
    return inspect.getsource(module)


def functions_of(source):
    """(name, source) of every function defined in a module's source."""
    lines = source.splitlines(keepends=True)
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            yield node.name, "".join(lines[node.lineno - 1 : node.end_lineno])


def pick_inputs():
    """(label, function name, source) from a one-line snippet to modules over 100 KB."""
    modules = {
        name: module_source(name)
        for name in ("colorsys", "textwrap", "json.encoder", "argparse", "typing", "_pydecimal")
    }
    functions = sorted(
        (len(src), name, src)
        for module in ("textwrap", "json.encoder", "argparse")
        for name, src in functions_of(modules[module])
    )
    typical = [f for f in functions if 400 <= f[0] <= 2000]
    _, name, one_function = typical[len(typical) // 2]
    snippet = next(line.strip() for line in one_function.splitlines() if "=" in line)
    large_function = max(functions_of(modules["_pydecimal"]), key=lambda f: len(f[1]))
    inputs = [
        ("one-line snippet", name, snippet),
        ("typical function", name, one_function),
        ("largest function of _pydecimal", large_function[0], large_function[1]),
    ]
    inputs += [(f"module {mod}", None, src) for mod, src in modules.items()]
    return sorted(inputs, key=lambda item: len(item[2])), functions


LONG_SOURCE_BYTES = 50_000_000


def peak_mib(call):
    """Peak of the memory traced while `call` runs, in MiB."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1] / (1 << 20)
    finally:
        tracemalloc.stop()


def long_sources():
    """(label, framework, 50 MB source): many matches, one match per megabyte, none."""
    numpy_code = "x = np.array(values)\ny = np.linalg.norm(x)\n"
    plain = "total = total + value  # nothing of any framework here\n"
    sparse_block = plain * (1_000_000 // len(plain)) + "a = np.zeros(3)\n"
    return [
        ("NumPy code repeated", "numpy", numpy_code * (LONG_SOURCE_BYTES // len(numpy_code))),
        (
            "one match per MB",
            "numpy",
            sparse_block * (LONG_SOURCE_BYTES // len(sparse_block)),
        ),
        ("no match", "numpy", plain * (LONG_SOURCE_BYTES // len(plain))),
    ]


def long_source_row(label, framework, code):
    # The reference scores as the module did before: the length of the pattern's findall.
    before = functools.partial(reference.quick_framework_score, code, framework)
    after = functools.partial(tavrin.quick_framework_score, code, framework)
    assert before() == after()
    count = len(reference.FRAMEWORK_PATTERNS[framework].findall(code))
    before_ms = min(timeit.repeat(before, number=1, repeat=2)) * 1e3
    after_ms = min(timeit.repeat(after, number=1, repeat=2)) * 1e3
    return (
        f"| {label} | {count} | {before_ms:.0f} | {peak_mib(before):.1f} "
        f"| {after_ms:.3f} | {peak_mib(after):.3f} |"
    )


def best_time(call, budget=0.2):
    """Best per-call time in microseconds over several repeats."""
    number = max(1, int(budget / max(timeit.timeit(call, number=1), 1e-7) / 5))
    return min(timeit.repeat(call, number=number, repeat=5)) / number * 1e6


def main():
    inputs, functions = pick_inputs()
    print(f"Python {platform.python_version()} ({sys.implementation.name}), {platform.machine()}")
    print()
    print(
        "| input | size (bytes) | framework native µs | plain µs | ratio "
        "| indicators native µs | plain µs | ratio |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, name, code in inputs:
        assert tavrin.score_framework_patterns(code) == reference.score_framework_patterns(code)
        assert tavrin.score_indicators(code, name) == reference.score_indicators(code, name)
        fw_native = best_time(lambda c=code: tavrin.score_framework_patterns(c))
        fw_plain = best_time(lambda c=code: reference.score_framework_patterns(c))
        ind_native = best_time(lambda c=code, n=name: tavrin.score_indicators(c, n))
        ind_plain = best_time(lambda c=code, n=name: reference.score_indicators(c, n))
        print(
            f"| {label} | {len(code.encode())} | {fw_native:.2f} | {fw_plain:.2f} "
            f"| {fw_plain / fw_native:.1f}x | {ind_native:.2f} | {ind_plain:.2f} "
            f"| {ind_plain / ind_native:.1f}x |"
        )

    typical = [src for size, _, src in functions if 400 <= size <= 2000]
    print()
    print(
        f"quick_framework_score over the {len(typical)} functions of 400 to 2000 bytes "
        "in textwrap, json.encoder and argparse:"
    )
    print()
    print("| framework | mean µs per call | slowest function µs |")
    print("|---|---:|---:|")
    for framework in ("numpy", "pandas", "sklearn"):
        times = [
            best_time(lambda s=s, f=framework: tavrin.quick_framework_score(s, f), 0.02)
            for s in typical
        ]
        print(f"| {framework} | {sum(times) / len(times):.2f} | {max(times):.2f} |")

    print()
    print("quick_framework_score on 50 MB sources, against the findall it used to make:")
    print()
    print("| source | matches | findall ms | findall peak MiB | native ms | native peak MiB |")
    print("|---|---:|---:|---:|---:|---:|")
    sources = long_sources()
    for label, framework, code in sources:
        print(long_source_row(label, framework, code))

    code = sources[0][2]
    print()
    print("The keyword scans on the first 50 MB source, against the whole-text lower() copy:")
    print()
    print("| call | ms | peak MiB |")
    print("|---|---:|---:|")
    for label, call in [
        ("`code.lower()`", code.lower),
        ("`score_framework_patterns`", functools.partial(tavrin.score_framework_patterns, code)),
        ("`score_indicators`", functools.partial(tavrin.score_indicators, code, "f")),
    ]:
        elapsed = min(timeit.repeat(call, number=1, repeat=2)) * 1e3
        print(f"| {label} | {elapsed:.0f} | {peak_mib(call):.2f} |")


if __name__ == "__main__":
    main()
