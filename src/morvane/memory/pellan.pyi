"""Memory pool building blocks shared with the native free-block tree."""

class MemoryBlock:
    """A free block of a memory pool: its size in bytes and its offset in the pool."""

    size: int
    offset: int
    def __init__(self, size: int, offset: int = 0) -> None: ...
