"""`morvane bench --threads`: the benchmark of calls beside busy Python threads runs and stops."""

import json
import subprocess
import sys
import textwrap
import time
import timeit

import pytest

from morvane.cli import bench, build_parser, threads_bench

# Short enough for the suite: every cell gets a few milliseconds.
QUICK = ("--seconds", "0.003", "--rounds", "1")


def run_python(code, timeout=60):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


@pytest.mark.parametrize(
    ("argv", "runs"), [(["bench"], bench.run), (["bench", "--threads"], threads_bench.run)]
)
def test_the_threads_option_selects_the_benchmark(argv, runs):
    assert build_parser().parse_args(argv).run is runs


def test_every_case_runs_and_the_process_exits():
    done = run_python(
        f"""
        from morvane.cli.threads_bench import main
        main({[*QUICK, "--json"]!r})
        """
    )

    assert (done.returncode, done.stderr) == (0, "")
    document = json.loads(done.stdout)
    assert document["rounds"] == 1 and document["seconds"] > 0
    assert {"python", "switch_interval_ms", "tree_blocks"} <= set(document)
    rows = document["benchmarks"]
    by_name = {row["operation"]: row for row in rows}
    assert len(by_name) == len(rows) == len(threads_bench.cases())
    assert by_name["AtomicCounter.increment()"]["gives_up_lock"] is True
    assert by_name["FastRedBlackTree: remove_ge + insert"]["gives_up_lock"] is True
    assert by_name["LockFreeStatistics.record_allocation(64)"]["gives_up_lock"] is False
    for row in rows:
        for busy in threads_bench.BUSY_THREADS:
            cell = row[f"busy_{busy}"]
            assert cell["us"] > 0 and len(cell["rounds_us"]) == 1


def test_text_report_has_a_row_per_operation_and_the_lock_comparison():
    done = run_python(
        f"""
        from morvane.cli.threads_bench import main
        main({list(QUICK)!r})
        """
    )

    assert (done.returncode, done.stderr) == (0, "")
    lines = done.stdout.splitlines()
    assert lines[0].startswith("Python ")
    header = lines.index(next(line for line in lines if line.startswith("OPERATION")))
    assert lines[header].split()[1:] == [
        *("INTERPRETER", "LOCK", "ALONE"),
        *("1", "BUSY", "x", "worst"),
        *("3", "BUSY", "x", "worst"),
    ]
    rows = lines[header + 2 : header + 2 + len(threads_bench.cases())]
    assert [row.split("  ")[0] for row in rows] == [
        case.operation for case in threads_bench.cases()
    ]
    assert lines[-4] == "AtomicCounter.increment() against an int under threading.Lock:"
    assert [line.split(":")[0] for line in lines[-3:]] == [
        "  alone",
        "  beside 1 busy thread",
        "  beside 3 busy threads",
    ]


def test_busy_threads_run_during_the_block_and_are_joined_after_it_even_on_error():
    done = run_python(
        """
        import threading
        from morvane.cli.threads_bench import busy_threads

        before = threading.active_count()
        try:
            with busy_threads(3):
                assert threading.active_count() == before + 3
                raise KeyError("stop")
        except KeyError:
            pass
        assert threading.active_count() == before
        print("joined")
        """,
        timeout=30,
    )

    assert (done.returncode, done.stdout, done.stderr) == (0, "joined\n", "")


def test_a_cell_stops_after_its_share_even_when_every_call_is_slow():
    timer = timeit.Timer("sleep(0.002)", globals={"sleep": time.sleep})

    elapsed, calls = threads_bench.run_for(timer, 0.01)

    assert 1 <= calls <= 5
    assert elapsed >= 0.01


@pytest.mark.parametrize("installed", [True, False])
def test_the_sorted_list_reference_is_left_out_without_sortedcontainers(monkeypatch, installed):
    if installed:
        pytest.importorskip("sortedcontainers")
    else:
        monkeypatch.setitem(sys.modules, "sortedcontainers", None)

    names = [case.operation for case in threads_bench.cases()]

    assert ("SortedList under threading.Lock: remove_ge + insert" in names) is installed
    assert threads_bench.LOCKED_INT in names


@pytest.mark.parametrize("argv", [["--seconds", "0"], ["--rounds", "-1"], ["--seconds", "x"]])
def test_durations_must_be_positive(argv, capsys):
    with pytest.raises(SystemExit) as stop:
        threads_bench.main(argv)

    assert stop.value.code == 2
    assert "error: argument" in capsys.readouterr().err


def test_brief_applies_and_only_is_refused(morvane):
    refused = morvane("bench", "--threads", "--only", "tree")
    brief = morvane("bench", "--threads", "--brief", "--json", timeout=60)

    assert refused.status == 2
    assert refused.err.startswith("morvane bench: error: argument --only: not allowed with")
    assert (brief.status, brief.json()["rounds"]) == (0, threads_bench.BRIEF_ROUNDS)
    assert brief.json()["seconds"] == threads_bench.BRIEF_SECONDS
