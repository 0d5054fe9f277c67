import enum
import shutil
import sys
import time
import types

import pytest

from morvane.gpu import zorund
from morvane.native import sondrel

INITIAL = {
    "has_gpu": False,
    "gpu_count": 0,
    "gpu_memory_mb": 0,
    "cuda_available": False,
    "rocm_available": False,
    "oneapi_available": False,
    "active_backend": "cpu",
    "backend_version": "",
}
TWO_GPUS = 'printf "Tesla T4\\nTesla V100\\n\\n"'
SLEEP = shutil.which("sleep")  # found now: the tests' PATH holds the fake tool alone


class Kind(enum.Enum):
    CUDA = "cuda"
    ROCm = "rocm"
    oneAPI = "oneapi"
    CPU = "cpu"


def backend(kind, version="", device_count=1, memory_gb=0.0):
    info = types.SimpleNamespace(
        kind=kind, version=version, device_count=device_count, memory_gb=memory_gb
    )
    return types.SimpleNamespace(info=info)


@pytest.fixture
def registry(monkeypatch):
    """Installs a fake registry module answering with the given back-ends.

    ``available`` maps kinds to back-ends (their info is what the mapping yields); ``best``
    is a back-end, or an exception instance that get_best_available raises.
    """

    def install(available, best):
        class Registry:
            @classmethod
            def detect_available_backends(cls):
                return {kind: entry.info for kind, entry in available.items()}

            @classmethod
            def get_best_available(cls):
                if isinstance(best, BaseException):
                    raise best
                return best

        module = types.ModuleType("morvane.gpu.zorund")
        module.GPUBackendRegistry = Registry
        module.GPUBackendKind = Kind
        monkeypatch.setitem(sys.modules, "morvane.gpu.zorund", module)

    return install


def test_record_keys_in_order_on_a_host_without_gpu():
    assert list(sondrel.detect_gpu_backends()) == list(INITIAL)


def test_real_registry_on_a_bare_host_gives_the_initial_record(tmp_path, monkeypatch, path_with):
    monkeypatch.setattr(zorund, "ROOT", str(tmp_path))
    path_with(TWO_GPUS)  # must not be asked: the registry answered
    assert sondrel.detect_gpu_backends() == INITIAL


def test_real_registry_with_nvidia_gpus(tmp_path, monkeypatch):
    monkeypatch.setattr(zorund, "ROOT", str(tmp_path))
    driver = tmp_path / "proc/driver/nvidia"
    for address in ("0000:01:00.0", "0000:02:00.0"):
        (driver / "gpus" / address).mkdir(parents=True)
    (driver / "version").write_text("NVRM version: NVIDIA UNIX x86_64 Kernel Module  550.54.14\n")
    record = sondrel.detect_gpu_backends()
    assert record == {
        **INITIAL,
        "has_gpu": True,
        "gpu_count": 2,
        "cuda_available": True,
        "active_backend": "cuda",
        "backend_version": "550.54.14",
    }


@pytest.mark.parametrize(
    "available, best, expected",
    [
        pytest.param(
            {Kind.CUDA: backend(Kind.CUDA, "535.1", 2, 7.99)},
            backend(Kind.CUDA, "535.1"),
            {
                "has_gpu": True,
                "gpu_count": 2,
                "gpu_memory_mb": 8181,
                "cuda_available": True,
                "active_backend": "cuda",
                "backend_version": "535.1",
            },
            id="cuda-best",
        ),
        pytest.param(
            {Kind.ROCm: backend(Kind.ROCm, "6.3", 1, 24.0), Kind.oneAPI: backend(Kind.oneAPI)},
            backend(Kind.ROCm, "6.3"),
            {
                "has_gpu": True,
                "gpu_count": 1,
                "gpu_memory_mb": 24576,
                "rocm_available": True,
                "oneapi_available": True,
                "active_backend": "rocm",
                "backend_version": "6.3",
            },
            id="rocm-best",
        ),
        pytest.param(
            {Kind.CUDA: backend(Kind.CUDA, "535.1", 4, 16.0), Kind.CPU: backend(Kind.CPU)},
            backend(Kind.CPU),
            {"cuda_available": True},
            id="cpu-best-although-cuda-listed",
        ),
        pytest.param(
            {Kind.CPU: backend(Kind.CPU)},
            backend(Kind.oneAPI, "1.2"),
            {"has_gpu": True, "active_backend": "oneapi", "backend_version": "1.2"},
            id="best-not-among-available",
        ),
    ],
)
def test_registry_path(registry, path_with, available, best, expected):
    registry(available, best)
    path_with(TWO_GPUS)  # must not be asked: the registry answered
    assert sondrel.detect_gpu_backends() == {**INITIAL, **expected}


def test_registry_failing_after_the_flags_keeps_them_and_asks_the_tool(registry, path_with):
    registry({Kind.CUDA: backend(Kind.CUDA)}, RuntimeError("driver mismatch"))
    path_with(TWO_GPUS)
    assert sondrel.detect_gpu_backends() == {
        **INITIAL,
        "cuda_available": True,
        "has_gpu": True,
        "gpu_count": 2,
    }


def test_memory_that_cannot_be_an_int_keeps_the_count(registry, path_with):
    registry({Kind.CUDA: backend(Kind.CUDA, "1", 3, float("inf"))}, backend(Kind.CUDA, "1"))
    path_with(None)
    record = sondrel.detect_gpu_backends()
    assert (record["has_gpu"], record["gpu_count"], record["gpu_memory_mb"]) == (True, 3, 0)


@pytest.mark.parametrize(
    "broken",
    [
        pytest.param(None, id="module-missing"),
        pytest.param(types.ModuleType("morvane.gpu.zorund"), id="names-missing"),
    ],
)
def test_unusable_registry_falls_back_to_the_tool(monkeypatch, path_with, broken):
    monkeypatch.setitem(sys.modules, "morvane.gpu.zorund", broken)
    args = path_with(TWO_GPUS)
    assert sondrel.detect_gpu_backends() == {**INITIAL, "has_gpu": True, "gpu_count": 2}
    assert args.read_text().split() == ["--query-gpu=name", "--format=csv,noheader"]


@pytest.mark.parametrize(
    "body",
    [
        pytest.param("echo 'Tesla T4'; exit 3", id="non-zero-exit"),
        pytest.param("exit 0", id="empty-output"),
        pytest.param(None, id="not-on-path"),
    ],
)
def test_tool_that_gives_nothing_leaves_the_record(no_registry, path_with, body):
    path_with(body)
    start = time.monotonic()
    assert sondrel.detect_gpu_backends() == INITIAL
    assert time.monotonic() - start < 10  # the tool was given up on, not waited for


def test_tool_is_given_up_after_half_a_second(no_registry, path_with):
    args = path_with(f"exec {SLEEP} 30")
    start = time.monotonic()
    assert sondrel.detect_gpu_backends() == INITIAL
    assert args.exists()  # it did start
    assert 0.5 <= time.monotonic() - start < 10


def test_tool_lines_count_after_decoding_and_stripping(no_registry, path_with):
    # Invalid UTF-8 is dropped; lines of white space alone (an en space too) are not GPUs.
    path_with(r"printf '\n  GPU A\n\377\376\n \t \n\342\200\202\nGPU B\n\n'")
    assert sondrel.detect_gpu_backends()["gpu_count"] == 2


def test_non_exception_errors_propagate(registry):
    registry({}, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        sondrel.detect_gpu_backends()


def test_no_reference_is_kept_or_lost(registry, path_with):
    cuda = backend(Kind.CUDA, "535.1", 2, 3.5)
    best = backend(Kind.CUDA, "535.1")
    registry({Kind.CUDA: cuda}, best)
    path_with(None)
    watched = [Kind.CUDA, Kind.ROCm, best, best.info, cuda.info, cuda.info.memory_gb]
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(50):
        sondrel.detect_gpu_backends()
    assert [sys.getrefcount(obj) for obj in watched] == before
