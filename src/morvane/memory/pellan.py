"""Memory pool building blocks shared with the native free-block tree."""

from __future__ import annotations


class MemoryBlock:
    """A free block of a memory pool: its size in bytes and its offset in the pool."""

    __slots__ = ("size", "offset")

    def __init__(self, size: int, offset: int = 0) -> None:
        self.size = size
        self.offset = offset

    def __repr__(self) -> str:
        return f"MemoryBlock(size={self.size}, offset={self.offset})"
