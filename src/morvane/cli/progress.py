"""A one-line progress bar for terminals."""

from __future__ import annotations

from typing import TextIO

BAR_WIDTH = 30


class ProgressBar:
    """Redraws one line of `stream` in place: a bar, the count done and the total.

    Messages written through `message` appear above the bar, which is drawn again under
    them. `close` erases the bar, so that nothing of it is left among the output.
    """

    def __init__(self, stream: TextIO, total: int, unit: str) -> None:
        self.stream = stream
        self.total = total
        self.unit = unit
        self.done = 0

    def advance(self) -> None:
        self.done += 1
        self._draw()

    def message(self, text: str) -> None:
        self._erase()
        self.stream.write(text + "\n")
        self._draw()

    def close(self) -> None:
        self._erase()

    def _draw(self) -> None:
        filled = BAR_WIDTH * self.done // self.total if self.total else BAR_WIDTH
        bar = "#" * filled + "-" * (BAR_WIDTH - filled)
        self.stream.write(f"\r[{bar}] {self.done}/{self.total} {self.unit}")
        self.stream.flush()

    def _erase(self) -> None:
        # Carriage return, then clear to the end of the line.
        self.stream.write("\r\x1b[K")
        self.stream.flush()
