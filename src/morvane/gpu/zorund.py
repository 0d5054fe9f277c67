"""Registry of the GPU back-ends this host offers.

Detection reads only the files in which the kernel describes its devices (procfs and
sysfs). It starts no process and loads no vendor library, so asking stays cheap enough
for every start-up, and it keeps nothing between calls: each call reads the files again.

Those files may hold anything in a container, under a broken driver or in a test tree. A
file that is not a regular one, is longer than READ_LIMIT bytes or does not hold what the
kernel writes there counts as absent, so no content makes the registry fail or block.
"""

from __future__ import annotations

import os
import stat
from enum import Enum

# Directory under which the kernel's proc and sys trees are looked for.
ROOT = "/"

NVIDIA_DRIVER_DIR = "proc/driver/nvidia"
KFD_TOPOLOGY_NODES = "sys/class/kfd/kfd/topology/nodes"
DRM_CLASS_DIR = "sys/class/drm"
AMDGPU_VERSION_FILE = "sys/module/amdgpu/version"

AMD_VENDOR_ID = 0x1002
INTEL_VENDOR_ID = 0x8086
DISPLAY_CONTROLLER_CLASS = 0x03
BYTES_PER_GB = 1 << 30

# Every file read here is a line or two; none is read beyond this many bytes.
READ_LIMIT = 4096
# Non-blocking, so that opening a FIFO does not wait for a writer.
_OPEN_FLAGS = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
# Each number the kernel writes: a prefix, then digits of its base, then at most a newline.
_NUMBER_FORMS = {10: (b"", b"0123456789"), 16: (b"0x", b"0123456789abcdefABCDEF")}
# The largest value of each number the registry reads, by the width of its field.
PCI_VENDOR_MAX = 0xFFFF
PCI_CLASS_MAX = 0xFFFFFF
KFD_GPU_ID_MAX = 0xFFFFFFFF
VRAM_BYTES_MAX = (1 << 64) - 1


class GPUBackendKind(Enum):
    CUDA = "cuda"
    ROCm = "rocm"
    oneAPI = "oneapi"
    CPU = "cpu"


# Best first; the CPU back-end is always there, so a best one always exists.
RANKING = (GPUBackendKind.CUDA, GPUBackendKind.ROCm, GPUBackendKind.oneAPI, GPUBackendKind.CPU)


class BackendInfo:
    """What the host offers of one back-end.

    ``version`` is the kernel driver's version text ("" where the kernel does not tell),
    ``device_count`` the number of devices and ``memory_gb`` their dedicated memory
    together, in GiB (0.0 where the devices share host memory or the kernel does not
    tell).
    """

    __slots__ = ("kind", "version", "device_count", "memory_gb")

    def __init__(self, kind: GPUBackendKind, version: str, device_count: int, memory_gb: float):
        self.kind = kind
        self.version = version
        self.device_count = device_count
        self.memory_gb = memory_gb

    def _fields(self) -> tuple:
        return (self.kind, self.version, self.device_count, self.memory_gb)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, BackendInfo):
            return NotImplemented
        return self._fields() == other._fields()

    def __repr__(self) -> str:
        return (
            f"BackendInfo(kind={self.kind}, version={self.version!r}, "
            f"device_count={self.device_count}, memory_gb={self.memory_gb})"
        )


class GPUBackend:
    """A back-end chosen to run on, described by its ``info``."""

    __slots__ = ("info",)

    def __init__(self, info: BackendInfo):
        self.info = info

    def __repr__(self) -> str:
        return f"GPUBackend({self.info!r})"


class GPUBackendRegistry:
    """Which back-ends the host offers, and the best of them."""

    @classmethod
    def detect_available_backends(cls) -> dict[GPUBackendKind, BackendInfo]:
        """Every available back-end by kind, best first; the CPU back-end is always listed."""
        cards = _display_cards()
        found = (
            _detect_cuda(),
            _detect_rocm(cards),
            _detect_oneapi(cards),
            BackendInfo(GPUBackendKind.CPU, "", 1, 0.0),
        )
        return {info.kind: info for info in found if info is not None}

    @classmethod
    def get_best_available(cls) -> GPUBackend:
        """The highest-ranked available back-end (CUDA, ROCm, oneAPI, then the CPU)."""
        available = cls.detect_available_backends()
        return GPUBackend(next(available[kind] for kind in RANKING if kind in available))


def _path(*parts: str) -> str:
    return os.path.join(ROOT, *parts)


def _read_bytes(path: str) -> bytes | None:
    """The whole content of a regular file of at most READ_LIMIT bytes, or None.

    Anything else counts as unreadable, like a missing file: a FIFO would block the
    read and a device such as /dev/zero never ends. The kind is checked before opening,
    since opening some devices has effects of its own, and again on the open
    descriptor, in case the path was swapped in between.
    """
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        descriptor = os.open(path, _OPEN_FLAGS)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        chunks = []
        size = 0
        # One byte more than the limit tells a longer file from one that just fits.
        while size <= READ_LIMIT:
            chunk = os.read(descriptor, READ_LIMIT + 1 - size)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
    except OSError:
        return None
    finally:
        os.close(descriptor)
    return b"".join(chunks) if size <= READ_LIMIT else None


def _read_text(path: str) -> str | None:
    """The file's content without surrounding white space, or None if it cannot be read."""
    content = _read_bytes(path)
    return None if content is None else content.decode("utf-8", errors="replace").strip()


def _read_number(path: str, base: int, maximum: int) -> int | None:
    """The file's number, or None if the file is unreadable or holds anything else.

    Only the plain form the kernel writes is a number: ASCII digits (after "0x" in
    base 16), optionally ended by one newline, with a value of at most ``maximum``.
    Signs, underscores, blanks and non-ASCII digits, all of which int() would take,
    are refused, and so is a value too large for the field it describes.
    """
    content = _read_bytes(path)
    if content is None or not _has_number_form(content, base):
        return None
    try:
        value = int(content, base)
    except ValueError:  # more digits than the interpreter converts
        return None
    return value if value <= maximum else None


def _has_number_form(content: bytes, base: int) -> bool:
    prefix, digits = _NUMBER_FORMS[base]
    body = content[:-1] if content.endswith(b"\n") else content
    if not body.startswith(prefix):
        return False
    number = body[len(prefix) :]
    # Stripping every digit from both ends leaves nothing only when all are digits.
    return number != b"" and number.strip(digits) == b""


def _list_dir(path: str) -> list[str]:
    try:
        return sorted(os.listdir(path))
    except OSError:
        return []


def _display_cards() -> list[tuple[int, str]]:
    """(PCI vendor id, device directory) of every DRM card that is a display controller.

    Connector entries (card0-DP-1) and render nodes are not cards; a card whose vendor or
    class cannot be read is skipped.
    """
    cards = []
    for name in _list_dir(_path(DRM_CLASS_DIR)):
        number = name[len("card") :]
        if not name.startswith("card") or not (number.isascii() and number.isdigit()):
            continue
        device = _path(DRM_CLASS_DIR, name, "device")
        vendor = _read_number(os.path.join(device, "vendor"), 16, PCI_VENDOR_MAX)
        pci_class = _read_number(os.path.join(device, "class"), 16, PCI_CLASS_MAX)
        if vendor is not None and pci_class is not None:
            if pci_class >> 16 == DISPLAY_CONTROLLER_CLASS:
                cards.append((vendor, device))
    return cards


def _detect_cuda() -> BackendInfo | None:
    # The NVIDIA driver lists one directory per GPU, named by its PCI address.
    gpus = _list_dir(_path(NVIDIA_DRIVER_DIR, "gpus"))
    if not gpus:
        return None
    return BackendInfo(GPUBackendKind.CUDA, _nvidia_driver_version(), len(gpus), 0.0)


def _nvidia_driver_version() -> str:
    # First line, e.g. "NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.129.03  Thu Oct ...":
    # the version is its first word made of dot-separated numbers.
    text = _read_text(_path(NVIDIA_DRIVER_DIR, "version")) or ""
    for word in text.partition("\n")[0].split():
        parts = word.split(".")
        if len(parts) > 1 and all(part.isascii() and part.isdigit() for part in parts):
            return word
    return ""


def _detect_rocm(cards: list[tuple[int, str]]) -> BackendInfo | None:
    # ROCm needs the kernel's KFD interface; its topology lists CPU nodes with gpu_id 0.
    nodes = _path(KFD_TOPOLOGY_NODES)
    gpu_count = sum(
        1
        for node in _list_dir(nodes)
        if _read_number(os.path.join(nodes, node, "gpu_id"), 10, KFD_GPU_ID_MAX)
    )
    if not gpu_count:
        return None
    vram_bytes = 0
    for vendor, device in cards:
        if vendor == AMD_VENDOR_ID:
            vram_file = os.path.join(device, "mem_info_vram_total")
            vram_bytes += _read_number(vram_file, 10, VRAM_BYTES_MAX) or 0
    version = _read_text(_path(AMDGPU_VERSION_FILE)) or ""
    return BackendInfo(GPUBackendKind.ROCm, version, gpu_count, vram_bytes / BYTES_PER_GB)


def _detect_oneapi(cards: list[tuple[int, str]]) -> BackendInfo | None:
    count = sum(1 for vendor, _ in cards if vendor == INTEL_VENDOR_ID)
    if not count:
        return None
    return BackendInfo(GPUBackendKind.oneAPI, "", count, 0.0)
