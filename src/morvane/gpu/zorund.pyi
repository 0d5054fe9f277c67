"""Registry of the GPU back-ends this host offers."""

from enum import Enum

ROOT: str
NVIDIA_DRIVER_DIR: str
KFD_TOPOLOGY_NODES: str
DRM_CLASS_DIR: str
AMDGPU_VERSION_FILE: str
AMD_VENDOR_ID: int
INTEL_VENDOR_ID: int
DISPLAY_CONTROLLER_CLASS: int
BYTES_PER_GB: int
READ_LIMIT: int
PCI_VENDOR_MAX: int
PCI_CLASS_MAX: int
KFD_GPU_ID_MAX: int
VRAM_BYTES_MAX: int

class GPUBackendKind(Enum):
    CUDA = "cuda"
    ROCm = "rocm"
    oneAPI = "oneapi"
    CPU = "cpu"

RANKING: tuple[GPUBackendKind, ...]

class BackendInfo:
    kind: GPUBackendKind
    version: str
    device_count: int
    memory_gb: float
    def __init__(
        self, kind: GPUBackendKind, version: str, device_count: int, memory_gb: float
    ) -> None: ...
    def __eq__(self, other: object) -> bool: ...

class GPUBackend:
    info: BackendInfo
    def __init__(self, info: BackendInfo) -> None: ...

class GPUBackendRegistry:
    @classmethod
    def detect_available_backends(cls) -> dict[GPUBackendKind, BackendInfo]: ...
    @classmethod
    def get_best_available(cls) -> GPUBackend: ...
