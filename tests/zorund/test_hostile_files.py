"""Host files holding what no kernel writes: each must count exactly as a missing file."""

import ast
import os
import resource
import subprocess
import sys

import pytest

from morvane.gpu import zorund
from morvane.gpu.zorund import GPUBackendRegistry

GIB = 1 << 30

# A host with every back-end, each file in the form the kernel writes it.
SANE_FILES = {
    "proc/driver/nvidia/version": b"NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.129.03\n",
    "proc/driver/nvidia/gpus/0000:01:00.0/information": b"Model: X\n",
    "sys/class/kfd/kfd/topology/nodes/0/gpu_id": b"0\n",
    "sys/class/kfd/kfd/topology/nodes/1/gpu_id": b"4000\n",
    "sys/class/drm/card0/device/vendor": b"0x1002\n",
    "sys/class/drm/card0/device/class": b"0x030000\n",
    "sys/class/drm/card0/device/mem_info_vram_total": b"%d\n" % (8 * GIB),
    "sys/class/drm/card1/device/vendor": b"0x8086\n",
    "sys/class/drm/card1/device/class": b"0x030000\n",
    "sys/module/amdgpu/version": b"6.3.6\n",
}
GPU_ID = "sys/class/kfd/kfd/topology/nodes/1/gpu_id"
VRAM = "sys/class/drm/card0/device/mem_info_vram_total"
VENDOR = "sys/class/drm/card0/device/vendor"
PCI_CLASS = "sys/class/drm/card0/device/class"
VERSIONS = ("proc/driver/nvidia/version", "sys/module/amdgpu/version")

# Text that int() accepts in one base or another, but the kernel never writes.
NOT_PLAIN = [
    b"-1\n",
    b"+4000\n",
    b"4_000\n",
    "\u0664\u0660\u0660\u0660\n".encode(),  # Arabic-Indic digits
    "\uff14\uff10\uff10\uff10\n".encode(),  # full-width digits
    b" 4000\n",
    b"4000 \n",
    b"\t4000",
    b"4000\r\n",
    b"4000\n\n",
    b"4000\x00",
    b"",
    b"\n",
    b"\xff\xfe",
]
NOT_PLAIN_HEX = [
    b"-0x1002\n",
    b"0x-1002\n",
    b"0x1_002\n",
    b"0X1002\n",
    b"0x\n",
    b"1002\n",
    b" 0x1002\n",
    "0x\uff11002\n".encode(),
    b"0x1002h\n",
]
TOO_LARGE = [
    (GPU_ID, b"%d\n" % (1 << 32)),
    (VRAM, b"%d\n" % (1 << 64)),
    (VRAM, b"9" * 400 + b"\n"),  # int/int division overflows a float
    (VRAM, b"9" * (zorund.READ_LIMIT + 1)),  # longer than any file is read
    (VENDOR, b"0x11002\n"),  # its low 16 bits would read as AMD
    (PCI_CLASS, b"0x1030000\n"),
]
HOSTILE_CONTENTS = (
    [(path, content) for path in (GPU_ID, VRAM) for content in NOT_PLAIN]
    + [(path, content) for path in (VENDOR, PCI_CLASS) for content in NOT_PLAIN_HEX + NOT_PLAIN]
    + TOO_LARGE
    + [(path, b"6.3.6" + b" " * zorund.READ_LIMIT) for path in VERSIONS]
)

# Runs detection in a fresh interpreter, so that a read that blocks or never ends
# fails the test by its time-out or its memory limit instead of hanging the run.
DETECT = """
import sys
from morvane.gpu import zorund
zorund.ROOT = sys.argv[1]
available = zorund.GPUBackendRegistry.detect_available_backends()
zorund.GPUBackendRegistry.get_best_available()
print([(i.kind.value, i.version, i.device_count, i.memory_gb) for i in available.values()])
"""


def build(root, files):
    for relative, content in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


def detect(root, monkeypatch):
    monkeypatch.setattr(zorund, "ROOT", str(root))
    available = GPUBackendRegistry.detect_available_backends()
    return [(i.kind.value, i.version, i.device_count, i.memory_gb) for i in available.values()]


def limit_memory():
    # AddressSanitizer (preloaded by the sanitizer run) reserves terabytes of address space.
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def detect_in_subprocess(root):
    result = subprocess.run(
        [sys.executable, "-c", DETECT, str(root)],
        capture_output=True,
        text=True,
        timeout=30,
        preexec_fn=limit_memory,
    )
    assert result.returncode == 0, result.stderr
    return ast.literal_eval(result.stdout)


@pytest.fixture
def without(tmp_path, monkeypatch):
    """What the registry detects on the sane host with one file missing."""

    def detect_without(relative):
        root = tmp_path / "missing"
        build(root, {path: data for path, data in SANE_FILES.items() if path != relative})
        return detect(root, monkeypatch)

    return detect_without


def test_sane_host_offers_every_backend(tmp_path, monkeypatch):
    build(tmp_path, SANE_FILES)
    assert detect(tmp_path, monkeypatch) == [
        ("cuda", "535.129.03", 1, 0.0),
        ("rocm", "6.3.6", 1, 8.0),
        ("oneapi", "", 1, 0.0),
        ("cpu", "", 1, 0.0),
    ]


@pytest.mark.parametrize(
    "relative, content",
    HOSTILE_CONTENTS,
    ids=[f"{path.rsplit('/', 1)[1]}={content[:12]!r}" for path, content in HOSTILE_CONTENTS],
)
def test_content_the_kernel_never_writes_counts_as_missing(
    tmp_path, monkeypatch, without, relative, content
):
    root = tmp_path / "hostile"
    build(root, {**SANE_FILES, relative: content})
    assert detect(root, monkeypatch) == without(relative)


@pytest.mark.parametrize(
    "relative, content, expected_rocm",
    [
        (GPU_ID, b"4294967295", ("rocm", "6.3.6", 1, 8.0)),
        (GPU_ID, b"0004000\n", ("rocm", "6.3.6", 1, 8.0)),
        (VRAM, b"18446744073709551615", ("rocm", "6.3.6", 1, ((1 << 64) - 1) / GIB)),
        (VRAM, b"0\n", ("rocm", "6.3.6", 1, 0.0)),
        (VENDOR, b"0x1002", ("rocm", "6.3.6", 1, 8.0)),
        (PCI_CLASS, b"0x03000A\n", ("rocm", "6.3.6", 1, 8.0)),
    ],
)
def test_plain_numbers_up_to_the_field_width_are_read(
    tmp_path, monkeypatch, relative, content, expected_rocm
):
    build(tmp_path, {**SANE_FILES, relative: content})
    assert detect(tmp_path, monkeypatch)[1] == expected_rocm


@pytest.mark.parametrize("special", ["fifo", "dev-zero", "directory", "dangling-link"])
@pytest.mark.parametrize(
    "relative", [GPU_ID, VRAM, VENDOR, *VERSIONS], ids=lambda path: path.rsplit("/", 1)[1]
)
def test_special_file_counts_as_missing_without_blocking(tmp_path, without, relative, special):
    root = tmp_path / "hostile"
    build(root, {path: data for path, data in SANE_FILES.items() if path != relative})
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    if special == "fifo":
        os.mkfifo(path)
    elif special == "dev-zero":
        path.symlink_to("/dev/zero")
    elif special == "directory":
        path.mkdir()
    else:
        path.symlink_to(root / "nowhere")
    assert detect_in_subprocess(root) == without(relative)


def test_regular_file_behind_a_symlink_is_read(tmp_path, monkeypatch):
    # sysfs reaches every device directory through symlinks.
    build(tmp_path, SANE_FILES)
    target = tmp_path / "elsewhere"
    target.write_bytes(b"%d\n" % (16 * GIB))
    (tmp_path / VRAM).unlink()
    (tmp_path / VRAM).symlink_to(target)
    assert detect(tmp_path, monkeypatch)[1] == ("rocm", "6.3.6", 1, 16.0)
