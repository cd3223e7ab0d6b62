"""Progress of long reads and writes, shown when the caller asks for it."""
from __future__ import annotations

import sys
import time


class Progress:
    """Reports `done` of `total` units of work.

    `how` is True (a line on standard error, rewritten in place at most a
    few times a second, ended when the work is done) or a function called
    as how(done, total) after each step."""

    def __init__(self, how, total: int, what: str):
        self._call = how if callable(how) else None
        self._total = total
        self._what = what
        self._shown = -1.0

    def __call__(self, done: int) -> None:
        if self._call is not None:
            self._call(done, self._total)
            return
        now = time.monotonic()
        if done < self._total and now - self._shown < 0.2:
            return
        self._shown = now
        share = 100.0 * done / self._total if self._total else 100.0
        sys.stderr.write(f"\r{self._what}: {share:3.0f}% ({done} of {self._total})")
        sys.stderr.flush()

    def finish(self) -> None:
        if self._call is None:
            sys.stderr.write("\n")
            sys.stderr.flush()
