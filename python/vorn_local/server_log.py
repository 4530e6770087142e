"""One server's log: lines go to the `vorn_local` logger, and the last ones
are also kept with the server, so a test can show what its server did."""

from __future__ import annotations

import itertools
import logging
import threading
import time
from collections import deque
from typing import Any, Deque, List, Tuple

LOGGER = logging.getLogger("vorn_local")
# One clock for every server of the process: a test notes it when it starts
# and takes the lines of each server logged since.
_clock = itertools.count(1)


def now() -> int:
    """The sequence number the next line logged will have, or a later one."""
    return next(_clock)


class ServerLog:
    def __init__(self, keep: int = 0) -> None:
        self._lines: Deque[Tuple[int, str]] = deque(maxlen=keep)
        self._lock = threading.Lock()

    def log(self, level: int, msg: str, *args: Any, exc_info: bool = False) -> None:
        LOGGER.log(level, msg, *args, exc_info=exc_info)
        if self._lines.maxlen:
            text = f"{time.strftime('%H:%M:%S')} {logging.getLevelName(level)} {msg % args if args else msg}"
            with self._lock:
                self._lines.append((next(_clock), text))

    def debug(self, msg: str, *args: Any) -> None:
        self.log(logging.DEBUG, msg, *args)

    def info(self, msg: str, *args: Any) -> None:
        self.log(logging.INFO, msg, *args)

    def warning(self, msg: str, *args: Any) -> None:
        self.log(logging.WARNING, msg, *args)

    def error(self, msg: str, *args: Any) -> None:
        self.log(logging.ERROR, msg, *args)

    def exception(self, msg: str, *args: Any) -> None:
        self.log(logging.ERROR, msg, *args, exc_info=True)

    def lines(self, since: int = 0) -> List[str]:
        """The lines kept that were logged at or after `since` (see now())."""
        with self._lock:
            return [text for seq, text in self._lines if seq >= since]
