import subprocess
import sys

import pytest

from morvane.gpu import zorund
from morvane.gpu.zorund import BackendInfo, GPUBackendKind, GPUBackendRegistry

GIB = 1 << 30
NVIDIA_VERSION_LINE = (
    "NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.129.03  Thu Oct 19 18:56:32 UTC 2023\n"
    "GCC version:  gcc version 12.2.0 (Debian 12.2.0-14)\n"
)
CPU_ONLY = BackendInfo(GPUBackendKind.CPU, "", 1, 0.0)


class FakeHost:
    """A fake procfs/sysfs tree the registry is pointed at."""

    def __init__(self, root):
        self.root = root

    def write(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def nvidia(self, gpu_count, version_text=NVIDIA_VERSION_LINE):
        if version_text is not None:
            self.write("proc/driver/nvidia/version", version_text)
        for index in range(gpu_count):
            self.write(f"proc/driver/nvidia/gpus/0000:0{index}:00.0/information", "Model: X\n")

    def kfd_node(self, number, gpu_id):
        self.write(f"sys/class/kfd/kfd/topology/nodes/{number}/gpu_id", f"{gpu_id}\n")

    def drm_card(self, name, vendor, pci_class="0x030000", vram_bytes=None):
        self.write(f"sys/class/drm/{name}/device/vendor", f"{vendor}\n")
        self.write(f"sys/class/drm/{name}/device/class", f"{pci_class}\n")
        if vram_bytes is not None:
            self.write(f"sys/class/drm/{name}/device/mem_info_vram_total", f"{vram_bytes}\n")

    def amd_gpus(self, vram_gib):
        self.kfd_node(0, 0)  # the CPU node
        for index, gib in enumerate(vram_gib):
            self.kfd_node(index + 1, 4000 + index)
            self.drm_card(f"card{index}", "0x1002", vram_bytes=gib * GIB)


@pytest.fixture
def host(tmp_path, monkeypatch):
    monkeypatch.setattr(zorund, "ROOT", str(tmp_path))
    return FakeHost(tmp_path)


def kinds_available():
    return list(GPUBackendRegistry.detect_available_backends())


def test_bare_host_offers_only_the_cpu_backend(host):
    available = GPUBackendRegistry.detect_available_backends()
    assert available == {GPUBackendKind.CPU: CPU_ONLY}
    best = GPUBackendRegistry.get_best_available()
    assert (best.info.kind.value, best.info.version) == ("cpu", "")


def test_kind_values():
    assert [kind.value for kind in GPUBackendKind] == ["cuda", "rocm", "oneapi", "cpu"]


@pytest.mark.parametrize(
    "version_text, expected",
    [
        (NVIDIA_VERSION_LINE, "535.129.03"),
        (
            "NVRM version: NVIDIA UNIX Open Kernel Module for x86_64  550.54.14  Release Build\n",
            "550.54.14",
        ),
        ("NVRM version: something unexpected\ngcc version 12.2.0\n", ""),
        (None, ""),
    ],
)
def test_nvidia_devices_and_driver_version(host, version_text, expected):
    host.nvidia(2, version_text)
    info = GPUBackendRegistry.detect_available_backends()[GPUBackendKind.CUDA]
    assert info == BackendInfo(GPUBackendKind.CUDA, expected, 2, 0.0)


def test_nvidia_driver_without_gpus_is_not_cuda(host):
    host.write("proc/driver/nvidia/version", NVIDIA_VERSION_LINE)
    assert kinds_available() == [GPUBackendKind.CPU]


def test_amd_gpus_counted_from_kfd_with_vram_from_drm(host):
    host.amd_gpus([8, 16])
    host.write("sys/class/drm/card0-DP-1/status", "connected\n")
    host.write("sys/class/drm/renderD128/dev", "226:128\n")
    host.write("sys/module/amdgpu/version", "6.3.6\n")
    info = GPUBackendRegistry.detect_available_backends()[GPUBackendKind.ROCm]
    assert info == BackendInfo(GPUBackendKind.ROCm, "6.3.6", 2, 24.0)


def test_amd_card_without_kfd_is_not_rocm(host):
    host.drm_card("card0", "0x1002", vram_bytes=8 * GIB)
    assert kinds_available() == [GPUBackendKind.CPU]


def test_amd_vram_missing_or_garbled_counts_as_zero(host):
    host.kfd_node(1, 77)
    host.drm_card("card0", "0x1002")
    host.drm_card("card1", "0x1002", vram_bytes="lots")
    info = GPUBackendRegistry.detect_available_backends()[GPUBackendKind.ROCm]
    assert (info.device_count, info.memory_gb, info.version) == (1, 0.0, "")


@pytest.mark.parametrize(
    "vendor, pci_class, is_intel_gpu",
    [
        ("0x8086", "0x030000", True),
        ("0x8086", "0x038000", True),
        ("0x8086", "0x040100", False),  # not a display controller
        ("0x10de", "0x030000", False),
        ("junk", "0x030000", False),
        ("0x8086", "", False),
    ],
)
def test_intel_gpus_by_vendor_id(host, vendor, pci_class, is_intel_gpu):
    host.drm_card("card1", vendor, pci_class)
    available = GPUBackendRegistry.detect_available_backends()
    assert (GPUBackendKind.oneAPI in available) is is_intel_gpu
    if is_intel_gpu:
        assert available[GPUBackendKind.oneAPI] == BackendInfo(GPUBackendKind.oneAPI, "", 1, 0.0)


@pytest.mark.parametrize(
    "present, best",
    [
        ({"nvidia", "amd", "intel"}, GPUBackendKind.CUDA),
        ({"amd", "intel"}, GPUBackendKind.ROCm),
        ({"intel"}, GPUBackendKind.oneAPI),
        (set(), GPUBackendKind.CPU),
    ],
)
def test_ranking(host, present, best):
    if "nvidia" in present:
        host.nvidia(1)
    if "amd" in present:
        host.amd_gpus([4])
    if "intel" in present:
        host.drm_card("card7", "0x8086")
    available = kinds_available()
    assert available[0] is best and available[-1] is GPUBackendKind.CPU
    assert GPUBackendRegistry.get_best_available().info.kind is best


def test_unreadable_directory_is_treated_as_absent(host, monkeypatch):
    host.nvidia(1)

    def denied(path):
        raise PermissionError(13, "Permission denied", path)

    monkeypatch.setattr(zorund.os, "listdir", denied)
    assert kinds_available() == [GPUBackendKind.CPU]


def test_import_and_detection_start_no_process_and_stay_light():
    code = (
        "import sys\n"
        "from morvane.gpu.zorund import GPUBackendRegistry as R\n"
        "R.detect_available_backends(); R.get_best_available()\n"
        "print(sorted({'subprocess', 'ctypes', 'multiprocessing'} & set(sys.modules)))\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True
    )
    assert result.stdout.strip() == "[]"
