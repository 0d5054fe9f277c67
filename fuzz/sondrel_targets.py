"""Fuzz operations for morvane.native.sondrel: the five detection functions.

The probes read the host through os, sys and time (module globals), the sibling
registry morvane.gpu.zorund, subprocess (for nvidia-smi), ctypes (the Windows path)
and _xxsubinterpreters. For each call all of these are stand-ins drawn from the input,
so that the probes meet every kind of answer, cheaply and without starting a process
or reading the file system; the real modules come back after the call.
"""

from __future__ import annotations

import contextlib
import sys
import types

from calls import expect
from oddities import Behaviour, FuzzStr, ShortIterator
from stand_ins import MISSING, swapped

from morvane.native import sondrel

GPU_KEYS = [
    "has_gpu",
    "gpu_count",
    "gpu_memory_mb",
    "cuda_available",
    "rocm_available",
    "oneapi_available",
    "active_backend",
    "backend_version",
]
CAPABILITY_KEYS = [
    "physical_cores",
    "numa_nodes",
    *GPU_KEYS,
    "python_version",
    "subinterpreter_support",
    "platform",
    "detected_at",
    "detector",
    "detection_time_ms",
]
FALLBACK_KEYS = [*CAPABILITY_KEYS[:-1], "error", "detection_time_ms"]
PROBES = (
    "detect_physical_cores",
    "detect_numa_nodes",
    "detect_gpu_backends",
    "detect_python_version",
)


def planned_call(draw, good):
    """A callable that answers like ``good()`` or misbehaves, as planned."""
    behaviour = Behaviour("value", good()) if draw.flag() else draw.behaviour(good)
    return lambda *args, **kwargs: behaviour.act()


def entry_name(draw):
    way = draw.below(8)
    if way < 5:
        return draw.pick(
            ("node0", "node1", "node12", "node", "nodeX", "node²", "node٣", "online", "has_cpu", "")
        )
    if way == 5:
        return FuzzStr(
            draw.pick(("node0", "node", "x")),
            {"startswith": draw.behaviour(draw.flag)} if draw.flag() else {},
        )
    return draw.pick((b"node0", 0, None, draw.odd()))


def listing(draw):
    names = [entry_name(draw) for _ in range(draw.below(6))]
    way = draw.below(6)
    if way < 4:
        return names
    if way == 4:
        return ShortIterator(names, Behaviour("raise", draw.error()))
    return draw.anything(depth=1)


def fake_os(draw):
    os_module = types.SimpleNamespace()
    if draw.flag():

        def affinity():
            return draw.pick(({0, 1}, {0}, set(), range(2**31), draw.single(), 5, [0, 1, 2]))

        os_module.sched_getaffinity = planned_call(draw, affinity)
    os_module.cpu_count = planned_call(
        draw, lambda: draw.pick((8, 1, 0, None, 2**31, -3, 2.5, draw.odd()))
    )
    os_module.path = types.SimpleNamespace(exists=planned_call(draw, draw.flag))
    os_module.listdir = planned_call(draw, lambda: listing(draw))
    return os_module


class VersionInfo(tuple):
    """A version_info whose fields may be anything."""

    major = property(lambda self: self[0])
    minor = property(lambda self: self[1])
    micro = property(lambda self: self[2])


def fake_sys(draw):
    platform = draw.pick(("linux", "win32", "darwin", "linux2", FuzzStr("linux"), draw.odd(), None))
    if draw.flag():
        version = sys.version_info
    else:
        parts = [draw.pick((3, 12, 13, 0, -1, 2**70, draw.odd(), "3")) for _ in range(3)]
        version = VersionInfo(parts) if draw.below(4) else draw.pick((None, (3, 12), draw.odd()))
    namespace = types.SimpleNamespace(version_info=version)
    if draw.below(8):
        namespace.platform = platform
    return namespace


def fake_time(draw):
    def clock():
        return draw.pick((0.5, 1.0, 0, 2**70, float("nan"), float("inf"), "1", None, draw.odd()))

    return types.SimpleNamespace(
        perf_counter=planned_call(draw, clock), time=planned_call(draw, clock)
    )


def fake_registry(draw):
    """A morvane.gpu.zorund stand-in with planned answers at every step."""
    kinds = types.SimpleNamespace(CUDA="cuda", ROCm="rocm", oneAPI="oneapi")
    if draw.chance(6):
        del kinds.__dict__[draw.pick(("CUDA", "ROCm", "oneAPI"))]
    device = types.SimpleNamespace(
        device_count=draw.pick((1, 0, 2**70, None, draw.odd())),
        memory_gb=draw.pick((7.99, 0.0, float("inf"), float("nan"), -1.5, 2**80, "8", draw.odd())),
    )
    available = draw.pick(
        ({"cuda": device, "rocm": device}, {}, ["cuda"], draw.odd(), None, {"cuda": None})
    )
    info = types.SimpleNamespace(
        kind=types.SimpleNamespace(
            value=draw.pick(("cuda", "cpu", "rocm", FuzzStr("cpu"), draw.odd(), None))
        ),
        version=draw.pick(("12.1", "", None, draw.odd())),
    )
    if draw.chance(4):
        info.kind = draw.pick(("cuda", None, draw.odd()))
    best = types.SimpleNamespace(info=info) if draw.below(6) else draw.anything(depth=1)
    registry = types.SimpleNamespace(
        detect_available_backends=planned_call(draw, lambda: available),
        get_best_available=planned_call(draw, lambda: best),
    )
    module = types.ModuleType("morvane.gpu.zorund")
    module.GPUBackendRegistry = registry
    module.GPUBackendKind = kinds
    return module


def fake_subprocess(draw):
    stdout = draw.pick(
        (b"", b"GPU 0\nGPU 1\n\n", b"\xff\xfe\n", b"  \n \n", "text", None, draw.odd())
    )
    result = types.SimpleNamespace(
        returncode=draw.pick((0, 0, 1, -9, None, draw.odd())), stdout=stdout
    )
    module = types.ModuleType("subprocess")
    module.run = planned_call(draw, lambda: result)
    return module


def fake_ctypes(draw):
    """A ctypes stand-in for the Windows path, whose kernel32 answers as planned."""
    module = types.ModuleType("ctypes")
    highest = types.SimpleNamespace(
        value=draw.pick((0, 1, 3, 2**31 - 1, 2**32 - 1, -5, None, draw.odd()))
    )
    numa_call = planned_call(draw, lambda: draw.pick((1, 0, True, None, draw.odd())))
    kernel32 = types.SimpleNamespace(GetNumaHighestNodeNumber=_Callable(numa_call))
    module.WinDLL = planned_call(draw, lambda: kernel32)
    module.POINTER = lambda kind: ("pointer", kind)
    module.c_ulong = lambda: highest
    module.byref = lambda obj: obj
    module.wintypes = types.SimpleNamespace(BOOL="BOOL")
    return module


class _Callable:
    """A function object on which restype and argtypes can be set."""

    def __init__(self, function):
        self.function = function

    def __call__(self, *args):
        return self.function(*args)


def fake_probe(draw, name):
    goods = {
        "detect_physical_cores": lambda: draw.pick((4, 0, "4", None)),
        "detect_numa_nodes": lambda: draw.pick((1, 2, None)),
        "detect_gpu_backends": lambda: draw.pick(
            (
                dict.fromkeys(GPU_KEYS, 0),
                {"has_gpu": False},
                [],
                None,
                draw.odd_dict(tuple(GPU_KEYS), draw.number),
            )
        ),
        "detect_python_version": lambda: draw.pick(
            (("3.13.0", True), ("3.13.0",), ("a", "b", "c"), iter(["3", False]), draw.odd(), 5)
        ),
    }
    return planned_call(draw, goods[name])


def environment(draw):
    """The stand-ins for one call, as context managers."""
    swaps = [
        swapped(sondrel, "os", fake_os(draw)),
        swapped(sondrel, "sys", fake_sys(draw)),
        swapped(sondrel, "time", fake_time(draw) if draw.flag() else sondrel.time),
        swapped(sys.modules, "subprocess", fake_subprocess(draw)),
        swapped(sys.modules, "ctypes", fake_ctypes(draw)),
        swapped(
            sys.modules,
            "_xxsubinterpreters",
            draw.pick((types.ModuleType("_xxsubinterpreters"), None, MISSING)),
        ),
    ]
    registry = draw.below(8)
    if registry < 6:
        swaps.append(swapped(sys.modules, "morvane.gpu.zorund", fake_registry(draw)))
    elif registry == 6:
        swaps.append(swapped(sys.modules, "morvane.gpu.zorund", None))
    for name in PROBES:
        if draw.chance(5):
            swaps.append(swapped(sondrel, name, fake_probe(draw, name)))
    return swaps


def detection(session):
    draw = session.draw
    name = draw.pick(
        (
            "detect_physical_cores",
            "detect_numa_nodes",
            "detect_gpu_backends",
            "detect_python_version",
            "detect_capabilities",
        )
    )
    function = getattr(sondrel, name)
    args = [draw.anything(depth=1)] if draw.chance(16) else []
    kwargs = {"x": 1} if draw.chance(24) else {}
    label = f"sondrel.{name}"
    with contextlib.ExitStack() as stack:
        for swap in environment(draw):
            stack.enter_context(swap)
        ok, result = session.call_exact(label, function, args, kwargs)
    if not ok:
        return
    if name in ("detect_physical_cores", "detect_numa_nodes"):
        expect(type(result) is int, label, f"result {result!r}")
    elif name == "detect_gpu_backends":
        expect(type(result) is dict and list(result) == GPU_KEYS, label, f"result {result!r}")
    elif name == "detect_python_version":
        expect(
            type(result) is tuple and len(result) == 2 and type(result[1]) is bool,
            label,
            f"result {result!r}",
        )
    else:
        expect(
            type(result) is dict and list(result) in (CAPABILITY_KEYS, FALLBACK_KEYS),
            label,
            f"keys {list(result)}",
        )
        expect(
            result["detector"] == ("native" if len(result) == 16 else "native_fallback"),
            label,
            f"result {result!r}",
        )


OPERATIONS = (detection,)
