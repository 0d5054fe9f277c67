import sys
import time
import types

import pytest

from morvane.memory import quillet

Wrapper = quillet.AtomicCounterWrapper
Timer = quillet.PerformanceTimer

# ---- PerformanceTimer ------------------------------------------------------


class FakeClock:
    def __init__(self, *readings):
        self.readings = list(readings)

    def perf_counter_ns(self):
        return self.readings.pop(0)


@pytest.fixture
def clock(monkeypatch):
    """Installs a `time` module whose clock gives the readings set on it."""
    fake = FakeClock()
    monkeypatch.setitem(
        sys.modules, "time", types.SimpleNamespace(perf_counter_ns=fake.perf_counter_ns)
    )
    return fake


def test_unstarted_timer_reports_the_raw_clock():
    before = time.perf_counter_ns()
    elapsed = Timer().elapsed_ns()
    after = time.perf_counter_ns()
    assert before <= elapsed <= after


def test_started_timer():
    timer = Timer()
    timer.start()
    elapsed = timer.elapsed_ns()
    assert type(elapsed) is int and elapsed >= 0
    assert type(timer.elapsed_us()) is float and type(timer.elapsed_ms()) is float


def test_clock_is_read_through_the_import_system_on_every_call(clock):
    timer = Timer()
    clock.readings = [1_000, 3_500, 9_000, 10_000]
    timer.start()
    assert timer.elapsed_ns() == 2_500
    assert timer.elapsed_us() == 8.0
    timer.start()
    clock.readings = [10_000 + 2_000_000]
    assert timer.elapsed_ms() == 2.0


def test_module_global_time_is_not_consulted(monkeypatch):
    fake = types.SimpleNamespace(perf_counter_ns=lambda: 0)
    monkeypatch.setattr(quillet, "time", fake)
    before = time.perf_counter_ns()
    assert Timer().elapsed_ns() >= before


def test_elapsed_is_python_integer_arithmetic(clock):
    timer = Timer()
    clock.readings = [-(2**63), 2**63 - 1, 2**70]
    timer.start()
    assert timer.elapsed_ns() == 2**64 - 1
    assert timer.elapsed_ns() == 2**70 + 2**63


def test_out_of_range_start_keeps_the_previous_start(clock):
    timer = Timer()
    clock.readings = [500, 2**63, 700]
    timer.start()
    with pytest.raises(OverflowError):
        timer.start()
    assert timer.elapsed_ns() == 200


def test_failing_clock_propagates(monkeypatch):
    monkeypatch.setitem(sys.modules, "time", types.SimpleNamespace())
    with pytest.raises(AttributeError):
        Timer().start()


def test_subclass_elapsed_ns_feeds_the_other_units():
    class Fixed(Timer):
        def elapsed_ns(self):
            return 5000

    assert Fixed().elapsed_us() == 5.0
    assert Fixed().elapsed_ms() == 0.005


def test_timer_ignores_constructor_arguments():
    assert Timer(1, x=2).elapsed_ns() > 0


# ---- AtomicCounterWrapper --------------------------------------------------


@pytest.mark.parametrize(
    "make, value",
    [
        (lambda: Wrapper(), 0),
        (lambda: Wrapper(initial_value=7.9), 7),
        (lambda: Wrapper(True), 1),
        (lambda: Wrapper(-(2**63)), -(2**63)),
    ],
)
def test_wrapper_initial_value(make, value):
    loaded = make().load()
    assert loaded == value and type(loaded) is int


def test_wrapper_operations():
    wrapper = Wrapper()
    assert wrapper.increment() == 1
    assert wrapper.fetch_and_add(5) == 1
    assert wrapper.load() == 6
    assert wrapper.compare_and_swap(6, 0) is True
    assert wrapper.compare_and_swap(expected=6, new_value=1) is False
    assert wrapper.decrement(delta=2.5) == -2
    assert wrapper.store(2**63 - 1) is None
    assert wrapper.increment() == -(2**63)


@pytest.mark.parametrize(
    "call",
    [
        lambda w: w.store(2**63),
        lambda w: w.increment(2**64),
        lambda w: w.compare_and_swap(0, -(2**63) - 1),
        lambda w: Wrapper(2**63),
    ],
)
def test_wrapper_passes_wide_values_on_to_the_counter(call):
    wrapper = Wrapper(3)
    with pytest.raises(OverflowError):
        call(wrapper)
    assert wrapper.load() == 3


def test_wrapper_argument_type_error():
    with pytest.raises(TypeError) as raised:
        Wrapper("7")
    assert (
        str(raised.value) == "Argument 'initial_value' has incorrect type (expected int, got str)"
    )


class Recorder:
    """A stand-in counter seen through the py_* aliases only."""

    def __init__(self, result):
        self.result = result
        self.calls = []

    def __getattr__(self, name):
        if not name.startswith("py_"):
            raise AttributeError(name)

        def method(*args):
            self.calls.append((name, args))
            return self.result

        return method


@pytest.mark.parametrize(
    "call, alias, args",
    [
        (lambda w: w.load(), "py_load", ()),
        (lambda w: w.store(4), "py_store", (4,)),
        (lambda w: w.increment(), "py_increment", (1,)),
        (lambda w: w.decrement(3.7), "py_decrement", (3,)),
        (lambda w: w.compare_and_swap(1, True), "py_compare_and_swap", (1, 1)),
        (lambda w: w.fetch_and_add(delta=9), "py_fetch_and_add", (9,)),
    ],
)
def test_wrapper_forwards_through_the_aliases_of_the_current_counter(call, alias, args):
    wrapper = Wrapper()
    wrapper._counter = Recorder(11)
    call(wrapper)
    assert wrapper._counter.calls == [(alias, args)]
    assert all(type(arg) is int for arg in wrapper._counter.calls[0][1])


# (result of the counter, what load/increment/decrement/fetch_and_add return)
RETURN_CHECKS = [
    (5, 5),
    (None, None),
    (2.9, 2),
    (True, 1),
]


@pytest.mark.parametrize("result, returned", RETURN_CHECKS)
@pytest.mark.parametrize(
    "call",
    [
        lambda w: w.load(),
        lambda w: w.increment(),
        lambda w: w.decrement(),
        lambda w: w.fetch_and_add(1),
    ],
)
def test_wrapper_checks_int_results(call, result, returned):
    wrapper = Wrapper()
    wrapper._counter = Recorder(result)
    outcome = call(wrapper)
    assert outcome == returned and type(outcome) is type(returned)


@pytest.mark.parametrize("call", [lambda w: w.load(), lambda w: w.fetch_and_add(1)])
def test_wrapper_rejects_non_int_results(call):
    wrapper = Wrapper()
    wrapper._counter = Recorder("five")
    with pytest.raises(TypeError) as raised:
        call(wrapper)
    assert str(raised.value) == "Expected int, got str"


def test_wrapper_compare_and_swap_result_is_passed_unchanged():
    wrapper = Wrapper()
    wrapper._counter = Recorder("yes")
    assert wrapper.compare_and_swap(1, 2) == "yes"
    assert wrapper.store(1) is None


def test_wrapper_functions_work_on_any_self_with_a_counter():
    holder = types.SimpleNamespace(_counter=quillet.AtomicCounter(3))
    assert Wrapper.increment(holder) == 4
    assert Wrapper.load(self=holder) == 4
    Wrapper.__init__(holder, 10)
    assert holder._counter.load() == 10
    with pytest.raises(AttributeError):
        Wrapper.load(object())


def test_wrapper_subclass():
    class Counting(Wrapper):
        def increment(self, delta=1):
            return super().increment(delta) * 10

    assert Counting(1).increment() == 20


def test_wrapper_from_many_threads(threaded):
    wrapper = Wrapper()

    def work(_):
        for _ in range(10_000):
            wrapper.increment()
            wrapper.decrement(2)

    threaded(work, 8)
    assert wrapper.load() == -80_000


def test_wrapper_releases_its_counter():
    counter = quillet.AtomicCounter()
    wrapper = Wrapper()
    wrapper._counter = counter
    base = sys.getrefcount(counter)
    wrapper.increment()
    wrapper.load()
    assert sys.getrefcount(counter) == base
    del wrapper
    assert sys.getrefcount(counter) == base - 1
