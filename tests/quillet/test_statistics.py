import gc
import sys
import threading
import weakref

import pytest

from morvane.memory import quillet

C = quillet.AtomicCounter

FIELDS = [
    "total_allocations",
    "total_deallocations",
    "current_allocations",
    "bytes_allocated",
    "bytes_reserved",
    "peak_allocations",
    "peak_bytes_allocated",
    "bucketed_allocations",
    "fallback_allocations",
    "alignment_padding_bytes",
    "total_allocation_time_ns",
    "total_deallocation_time_ns",
]

EMPTY_SNAPSHOT = {
    "total_allocations": 0,
    "total_deallocations": 0,
    "current_allocations": 0,
    "bytes_allocated": 0,
    "bytes_reserved": 0,
    "peak_allocations": 0,
    "peak_bytes_allocated": 0,
    "bucketed_allocations": 0,
    "fallback_allocations": 0,
    "bucketed_allocation_ratio": "0.0%",
    "alignment_padding_bytes": 0,
    "average_allocation_time_ns": 0.0,
    "average_deallocation_time_ns": 0.0,
    "allocation_mode": "lock-free C11 atomics",
}


def values(stats):
    return {name: getattr(stats, name).load() for name in FIELDS}


def test_new_instance(stats):
    snapshot = stats.get_snapshot()
    assert list(snapshot.items()) == list(EMPTY_SNAPSHOT.items())
    assert all(type(snapshot[key]) is type(value) for key, value in EMPTY_SNAPSHOT.items())
    assert [type(getattr(stats, name)) for name in FIELDS] == [C] * 12
    assert len({id(getattr(stats, name)) for name in FIELDS}) == 12


def test_two_allocations(stats):
    stats.record_allocation(100)
    stats.record_allocation(50, is_bucketed=False, padding=8, time_ns=200)
    assert stats.get_snapshot() == {
        **EMPTY_SNAPSHOT,
        "total_allocations": 2,
        "current_allocations": 2,
        "bytes_allocated": 150,
        "peak_allocations": 2,
        "peak_bytes_allocated": 150,
        "bucketed_allocations": 1,
        "fallback_allocations": 1,
        "bucketed_allocation_ratio": "50.0%",
        "alignment_padding_bytes": 8,
        "average_allocation_time_ns": 100.0,
    }
    assert stats.total_allocation_time_ns.load() == 200


@pytest.mark.parametrize(
    "bucketed, total, text",
    [(1, 3, "33.3%"), (2, 3, "66.7%"), (1, 8, "12.5%"), (3, 3, "100.0%"), (0, 5, "0.0%")],
)
def test_ratio_text(stats, bucketed, total, text):
    for index in range(total):
        stats.record_allocation(1, is_bucketed=index < bucketed)
    assert stats.get_snapshot()["bucketed_allocation_ratio"] == text


@pytest.mark.parametrize(
    "padding, time_ns", [(-4, 0), (0, -1), (-(2**70), -(2**70)), (0, 0)], ids=str
)
def test_non_positive_padding_and_times_are_ignored(stats, padding, time_ns):
    stats.record_allocation(10, padding=padding, time_ns=time_ns)
    stats.record_deallocation(10, time_ns=time_ns)
    assert stats.alignment_padding_bytes.load() == 0
    assert stats.total_allocation_time_ns.load() == 0
    assert stats.total_deallocation_time_ns.load() == 0


def test_deallocation_on_a_new_instance(stats):
    stats.record_deallocation(64)
    assert stats.get_snapshot() == {
        **EMPTY_SNAPSHOT,
        "total_deallocations": 1,
        "current_allocations": -1,
        "bytes_allocated": -64,
    }


def test_deallocation_times_average(stats):
    stats.record_deallocation(8, 30)
    stats.record_deallocation(size=8, time_ns=45)
    snapshot = stats.get_snapshot()
    assert snapshot["average_deallocation_time_ns"] == 37.5
    assert snapshot["current_allocations"] == -2 and snapshot["peak_allocations"] == 0


def test_update_peaks(stats):
    stats._update_peaks(5, 5)
    assert (stats.peak_allocations.load(), stats.peak_bytes_allocated.load()) == (5, 5)
    stats._update_peaks(6, 4)
    assert (stats.peak_allocations.load(), stats.peak_bytes_allocated.load()) == (6, 5)
    stats._update_peaks(3.9, current_bytes=True)
    assert (stats.peak_allocations.load(), stats.peak_bytes_allocated.load()) == (6, 5)
    stats._update_peaks(7.9, 1)
    assert stats.peak_allocations.load() == 7
    with pytest.raises(TypeError):
        stats._update_peaks("3", 1)


def test_update_peaks_with_equal_values_writes_nothing(stats, py_counter_class):
    peak = py_counter_class("peak", value=5)
    stats.peak_allocations = peak
    stats._update_peaks(5, 0)
    assert peak.log == [("peak", "load", ())]


def test_update_peaks_out_of_range_raises_overflow(stats):
    with pytest.raises(OverflowError):
        stats._update_peaks(2**63, 0)
    stats._update_peaks(-(2**70), -(2**70))  # below the peak: nothing to write
    assert values(stats) == dict.fromkeys(FIELDS, 0)


def test_reset_zeroes_all_twelve_counters(stats):
    stats.record_allocation(100, is_bucketed=False, padding=3, time_ns=9)
    stats.record_allocation(100, padding=3, time_ns=9)
    stats.record_deallocation(100, time_ns=4)
    stats.bytes_reserved.store(77)
    assert all(value != 0 for value in values(stats).values())
    stats.reset()
    assert values(stats) == dict.fromkeys(FIELDS, 0)
    assert stats.get_snapshot() == EMPTY_SNAPSHOT


def test_overflowing_size_keeps_the_steps_already_done(stats):
    with pytest.raises(OverflowError):
        stats.record_allocation(2**63)
    assert values(stats) == {
        **dict.fromkeys(FIELDS, 0),
        "total_allocations": 1,
        "current_allocations": 1,
    }


def test_overflowing_time_fails_after_the_counts(stats):
    with pytest.raises(OverflowError):
        stats.record_deallocation(1, time_ns=2**64)
    assert values(stats) == {
        **dict.fromkeys(FIELDS, 0),
        "total_deallocations": 1,
        "current_allocations": -1,
        "bytes_allocated": -1,
    }


class Falsy:
    def __bool__(self):
        return False


class BrokenBool:
    def __bool__(self):
        raise RuntimeError("no truth value")


@pytest.mark.parametrize(
    "flag, bucketed", [(0, False), ("", False), (Falsy(), False), ([0], True), (None, False)]
)
def test_is_bucketed_by_truth_value(stats, flag, bucketed):
    stats.record_allocation(1, flag)
    assert stats.bucketed_allocations.load() == int(bucketed)
    assert stats.fallback_allocations.load() == int(not bucketed)


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.record_allocation(1, BrokenBool()),
        lambda s: s.record_allocation(1, is_bucketed=True, padding="8"),
        lambda s: s.record_allocation(1, BrokenBool(), time_ns="x"),
        lambda s: s.record_allocation(1.5, True, 0, [0]),
        lambda s: s.record_deallocation(1, time_ns=None),
        lambda s: s._update_peaks(9, "9"),
    ],
)
def test_every_argument_is_converted_before_any_counter_changes(stats, call):
    with pytest.raises((TypeError, RuntimeError)):
        call(stats)
    assert values(stats) == dict.fromkeys(FIELDS, 0)


def test_numbers_convert_with_int(stats):
    import decimal

    stats.record_allocation(10.9, padding=decimal.Decimal("2.5"), time_ns=True)
    assert stats.bytes_allocated.load() == 10
    assert stats.alignment_padding_bytes.load() == 2
    assert stats.total_allocation_time_ns.load() == 1


# ---- the counter attributes ------------------------------------------------


@pytest.mark.parametrize("name", FIELDS)
def test_counter_attributes_read_write_delete(stats, name):
    counter = getattr(stats, name)
    assert getattr(stats, name) is counter
    replacement = C(10)
    setattr(stats, name, replacement)
    assert getattr(stats, name) is replacement
    setattr(stats, name, "anything")
    assert getattr(stats, name) == "anything"
    delattr(stats, name)
    assert getattr(stats, name) is None


def test_replaced_counter_is_reported(stats):
    stats.total_allocations = C(10)
    stats.record_allocation(1)
    assert stats.get_snapshot()["total_allocations"] == 11


def test_counter_attribute_references_are_released():
    stats = quillet.LockFreeStatistics()
    counter = C()
    base = sys.getrefcount(counter)
    stats.fallback_allocations = counter
    assert sys.getrefcount(counter) == base + 1
    stats.fallback_allocations = C()
    assert sys.getrefcount(counter) == base
    stats.fallback_allocations = counter
    del stats
    assert sys.getrefcount(counter) == base


def test_a_cycle_through_a_counter_attribute_is_collected():
    class Holder:
        pass

    stats = quillet.LockFreeStatistics()
    holder = Holder()
    holder.stats = stats
    stats.bytes_reserved = holder
    probe = weakref.ref(holder)
    del stats, holder
    gc.collect()
    assert probe() is None


# (deleted field, call, fields changed before the failure)
DELETED = [
    ("total_allocations", lambda s: s.record_allocation(5), {}),
    (
        "bytes_allocated",
        lambda s: s.record_allocation(5),
        {"total_allocations": 1, "current_allocations": 1},
    ),
    (
        "fallback_allocations",
        lambda s: s.record_allocation(5, False),
        {"total_allocations": 1, "current_allocations": 1, "bytes_allocated": 5},
    ),
    (
        "peak_bytes_allocated",
        lambda s: s.record_allocation(5),
        {
            "total_allocations": 1,
            "current_allocations": 1,
            "bytes_allocated": 5,
            "bucketed_allocations": 1,
            "peak_allocations": 1,
        },
    ),
    ("fallback_allocations", lambda s: s.record_allocation(5), "no failure"),
    ("alignment_padding_bytes", lambda s: s.record_allocation(5, padding=0), "no failure"),
    (
        "total_deallocation_time_ns",
        lambda s: s.record_deallocation(5, 3),
        {"total_deallocations": 1, "current_allocations": -1, "bytes_allocated": -5},
    ),
    ("bytes_reserved", lambda s: s.get_snapshot(), {}),
    ("total_allocations", lambda s: s._update_peaks(1, 1), "no failure"),
    ("peak_allocations", lambda s: s._update_peaks(1, 1), {}),
]


@pytest.mark.parametrize("field, call, changed", DELETED)
def test_deleted_counter_fails_at_the_step_that_uses_it(stats, field, call, changed):
    delattr(stats, field)
    if changed == "no failure":
        call(stats)
        return
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute"):
        call(stats)
    remaining = [name for name in FIELDS if name != field]
    assert {name: getattr(stats, name).load() for name in remaining} == {
        name: changed.get(name, 0) for name in remaining
    }


def test_reset_stops_at_a_missing_counter_and_leaves_the_lock_free(stats, threaded):
    stats.record_allocation(8)
    del stats.peak_allocations
    with pytest.raises(AttributeError):
        stats.reset()
    assert values_without(stats, "peak_allocations") == {
        **dict.fromkeys(FIELDS, 0),
        "peak_bytes_allocated": 8,
        "bucketed_allocations": 1,
    }
    stats.peak_allocations = C(3)

    # Were the lock still held, this second reset would never return.
    threaded(lambda _: stats.reset(), 1, timeout=30)
    assert values(stats) == dict.fromkeys(FIELDS, 0)


def values_without(stats, missing):
    return {name: getattr(stats, name).load() for name in FIELDS if name != missing} | {missing: 0}


@pytest.mark.parametrize(
    "field, value, error",
    [
        ("total_allocations", "many", TypeError),
        ("bucketed_allocations", object(), TypeError),
        ("total_allocation_time_ns", "7", TypeError),
        ("total_deallocations", [1], TypeError),
    ],
)
def test_snapshot_propagates_errors_of_non_numeric_readings(stats, field, value, error):
    class Fixed:
        def load(self):
            return value

    stats.record_allocation(1, time_ns=1)
    setattr(stats, field, Fixed())
    with pytest.raises(error):
        stats.get_snapshot()


# ---- plain-Python counters in place of the native ones ---------------------


def scripted_activity(stats):
    """A run touching every path; returns what the caller can observe."""
    seen = []
    stats.record_allocation(100)
    stats.record_allocation(50, is_bucketed=False, padding=8, time_ns=200)
    stats.record_allocation(size=7.5, is_bucketed=[], padding=-1, time_ns=33)
    seen.append(stats.get_snapshot())
    stats.record_deallocation(120, time_ns=10)
    stats.record_deallocation(2**40)
    stats._update_peaks(2, 10**6)
    stats._update_peaks(current_allocs=9, current_bytes=3)
    seen.append(stats.get_snapshot())
    stats.record_allocation(2**41, padding=2**50, time_ns=2**55)
    stats.record_allocation(3, True, 1, 1)
    seen.append(stats.get_snapshot())
    stats.reset()
    stats.record_deallocation(5)
    stats.record_allocation(1)
    seen.append(stats.get_snapshot())
    return seen


@pytest.mark.parametrize(
    "replaced", [FIELDS] + [[name] for name in FIELDS], ids=lambda f: f[0] if len(f) == 1 else "all"
)
def test_python_counters_give_identical_results(py_counter_class, replaced):
    native = quillet.LockFreeStatistics()
    mixed = quillet.LockFreeStatistics()
    for name in replaced:
        setattr(mixed, name, py_counter_class(name))
    assert scripted_activity(mixed) == scripted_activity(native)
    assert {name: getattr(mixed, name).load() for name in FIELDS} == values(native)


def test_python_counters_see_each_call_in_order(py_counter_class, stats):
    log = []
    for name in FIELDS:
        setattr(stats, name, py_counter_class(name, log))
    stats.record_allocation(100, is_bucketed=False, padding=8, time_ns=200)
    assert log == [
        ("total_allocations", "increment", (1,)),
        ("current_allocations", "increment", (1,)),
        ("bytes_allocated", "increment", (100,)),
        ("fallback_allocations", "increment", (1,)),
        ("alignment_padding_bytes", "increment", (8,)),
        ("total_allocation_time_ns", "increment", (200,)),
        ("current_allocations", "load", ()),
        ("bytes_allocated", "load", ()),
        ("peak_allocations", "load", ()),
        ("peak_allocations", "compare_and_swap", (0, 1)),
        ("peak_bytes_allocated", "load", ()),
        ("peak_bytes_allocated", "compare_and_swap", (0, 100)),
    ]
    log.clear()
    stats.record_deallocation(40, time_ns=5)
    assert log == [
        ("total_deallocations", "increment", (1,)),
        ("current_allocations", "decrement", (1,)),
        ("bytes_allocated", "decrement", (40,)),
        ("total_deallocation_time_ns", "increment", (5,)),
    ]
    log.clear()
    stats.get_snapshot()
    assert log == [(name, "load", ()) for name in FIELDS]
    log.clear()
    stats.reset()
    assert log == [(name, "store", (0,)) for name in FIELDS]


def test_peak_loop_retries_when_a_swap_fails(py_counter_class, stats):
    class Contended(py_counter_class):
        """Another thread raises the peak between our load and our swap, twice."""

        def __init__(self):
            super().__init__("peak")
            self.interference = [3, 6]

        def compare_and_swap(self, expected, new_value):
            if self.interference:
                self.value = self.interference.pop(0)
            return super().compare_and_swap(expected, new_value)

    peak = Contended()
    stats.peak_allocations = peak
    stats._update_peaks(5, 0)
    assert peak.value == 6
    assert [call[1:] for call in peak.log] == [
        ("load", ()),
        ("compare_and_swap", (0, 5)),
        ("load", ()),
        ("compare_and_swap", (3, 5)),
        ("load", ()),
    ]


def test_a_counter_replacing_itself_mid_update(py_counter_class, stats):
    # Each step names the attribute afresh; the replaced counter is released
    # while the loop runs and must not be touched again.
    class Replacing(py_counter_class):
        def load(self):
            stats.peak_allocations = C(0)
            return super().load()

    stats.peak_allocations = Replacing("peak")
    stats._update_peaks(5, 0)
    assert stats.peak_allocations.load() == 5
    stats.peak_allocations = Replacing("peak")
    stats.record_allocation(3)
    assert stats.peak_allocations.load() == 1


@pytest.mark.parametrize(
    "reading, passed",
    [(2.0, 2), (True, 1), (3.9, 3)],
)
def test_readings_reach_update_peaks_as_python_ints(py_counter_class, stats, reading, passed):
    class Reading(py_counter_class):
        def load(self):
            return reading

    log = []
    stats.current_allocations = Reading("current", log)
    stats.peak_allocations = py_counter_class("peak", log)
    stats.record_allocation(1)
    swap = [entry for entry in log if entry[1] == "compare_and_swap"]
    assert swap == [("peak", "compare_and_swap", (0, passed))]
    assert type(swap[0][2][1]) is int


def test_a_non_number_reading_fails_like_the_update_peaks_argument(py_counter_class, stats):
    class Text(py_counter_class):
        def load(self):
            return "12"

    stats.bytes_allocated = Text("bytes")
    with pytest.raises(TypeError) as raised:
        stats.record_allocation(1)
    assert str(raised.value) == (
        "Argument 'current_bytes' has incorrect type (expected int, got str)"
    )
    assert stats.peak_allocations.load() == 0  # no peak moves before both are converted


def test_snapshot_arithmetic_beyond_double_precision(stats):
    stats.total_allocations = C(2**62 + 1)
    stats.bucketed_allocations = C(2**62 - 1)
    stats.total_allocation_time_ns = C(2**63 - 1)
    snapshot = stats.get_snapshot()
    total, bucketed = 2**62 + 1, 2**62 - 1
    assert snapshot["bucketed_allocation_ratio"] == f"{bucketed / total * 100.0:.1f}%"
    assert snapshot["average_allocation_time_ns"] == (2**63 - 1) / total


def test_snapshot_with_python_number_readings(py_counter_class, stats):
    class Fixed(py_counter_class):
        def __init__(self, value):
            super().__init__()
            self.fixed = value

        def load(self):
            return self.fixed

    stats.total_allocations = Fixed(3.0)
    stats.bucketed_allocations = Fixed(2)
    stats.total_allocation_time_ns = Fixed(2**80)
    stats.total_deallocations = Fixed(-1)
    snapshot = stats.get_snapshot()
    assert snapshot["total_allocations"] == 3.0
    assert snapshot["bucketed_allocation_ratio"] == f"{2 / 3.0 * 100.0:.1f}%"
    assert snapshot["average_allocation_time_ns"] == 2**80 / 3.0
    assert snapshot["average_deallocation_time_ns"] == 0.0


@pytest.mark.parametrize(
    "bucketed, total",
    [(10**300, 1), (float("inf"), 2), (float("nan"), 2), (-1, 3), (1, 7.5), (2**70, 3)],
    ids=str,
)
def test_ratio_text_matches_python_formatting(py_counter_class, stats, bucketed, total):
    class Fixed(py_counter_class):
        def __init__(self, value):
            super().__init__()
            self.fixed = value

        def load(self):
            return self.fixed

    stats.bucketed_allocations = Fixed(bucketed)
    stats.total_allocations = Fixed(total)
    expected = f"{bucketed / total * 100.0:.1f}%"
    assert stats.get_snapshot()["bucketed_allocation_ratio"] == expected


# ---- subclasses ----------------------------------------------------------


def test_subclass_update_peaks_override_is_called(stats):
    calls = []

    class Recording(quillet.LockFreeStatistics):
        def _update_peaks(self, current_allocs, current_bytes):
            calls.append((current_allocs, current_bytes))

    recording = Recording()
    recording.record_allocation(10)
    recording.record_allocation(size=30)
    assert calls == [(1, 10), (2, 40)]
    assert recording.peak_allocations.load() == 0


def test_subclass_can_extend_update_peaks():
    class Extended(quillet.LockFreeStatistics):
        def _update_peaks(self, current_allocs, current_bytes):
            super()._update_peaks(current_allocs * 10, current_bytes)

    extended = Extended()
    extended.record_allocation(10)
    assert extended.get_snapshot()["peak_allocations"] == 10
    assert extended.get_snapshot()["peak_bytes_allocated"] == 10


def test_plain_subclass_behaves_like_the_base(py_counter_class):
    class Plain(quillet.LockFreeStatistics):
        pass

    assert scripted_activity(Plain()) == scripted_activity(quillet.LockFreeStatistics())


# ---- threads ---------------------------------------------------------------


def test_concurrent_allocations_keep_totals_and_peaks_exact(threaded, stats):
    rounds = 5_000

    def work(index):
        for number in range(rounds):
            stats.record_allocation(index + 1, is_bucketed=number % 2 == 0, time_ns=1)

    threaded(work, 8)
    snapshot = stats.get_snapshot()
    total = 8 * rounds
    total_bytes = rounds * sum(range(1, 9))
    assert snapshot["total_allocations"] == snapshot["current_allocations"] == total
    assert snapshot["peak_allocations"] == total
    assert snapshot["bytes_allocated"] == snapshot["peak_bytes_allocated"] == total_bytes
    assert snapshot["bucketed_allocations"] + snapshot["fallback_allocations"] == total
    assert stats.total_allocation_time_ns.load() == total


class RecordingPeaks(quillet.LockFreeStatistics):
    """Notes every reading handed to _update_peaks, then updates as usual."""

    def __init__(self):
        self.readings = []

    def _update_peaks(self, current_allocs, current_bytes):
        self.readings.append((current_allocs, current_bytes))
        super()._update_peaks(current_allocs, current_bytes)


@pytest.mark.parametrize("cls", [quillet.LockFreeStatistics, RecordingPeaks])
def test_concurrent_mixed_traffic_keeps_totals_exact(threaded, cls):
    stats = cls()
    rounds = 4_000
    peaks_seen = []
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            peaks_seen.append(stats.peak_allocations.load())

    def work(_):
        for number in range(rounds):
            stats.record_allocation(16)
            if number % 4 != 0:
                stats.record_deallocation(16)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        threaded(work, 8)
    finally:
        stop.set()
        watcher.join(30)
    assert not watcher.is_alive()
    allocations = 8 * rounds
    deallocations = 8 * (rounds - rounds // 4)
    snapshot = stats.get_snapshot()
    assert snapshot["total_allocations"] == allocations
    assert snapshot["total_deallocations"] == deallocations
    assert snapshot["current_allocations"] == allocations - deallocations
    assert snapshot["bytes_allocated"] == 16 * (allocations - deallocations)
    assert snapshot["peak_allocations"] >= snapshot["current_allocations"]
    assert snapshot["peak_bytes_allocated"] >= snapshot["bytes_allocated"]
    assert peaks_seen == sorted(peaks_seen)
    if cls is RecordingPeaks:
        # Every reading was raised to: the peaks are exactly the largest ones.
        assert len(stats.readings) == allocations
        assert snapshot["peak_allocations"] == max(r[0] for r in stats.readings)
        assert snapshot["peak_bytes_allocated"] == max(r[1] for r in stats.readings)
