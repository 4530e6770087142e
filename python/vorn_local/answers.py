"""How a connection's query results leave it, with the faults that delay,
reorder, repeat or misaddress them."""

from __future__ import annotations

import asyncio
from typing import Any, Callable, Coroutine, List

from . import protocol as P
from .faults import Faults
from .outbox import Outbox


class ResultDelivery:
    def __init__(self, outbox: Outbox, faults: Callable[[], Faults],
                 spawn: Callable[[Coroutine[Any, Any, None]], None], held: Callable[[int], None]):
        self._outbox = outbox
        self._faults = faults
        self._spawn = spawn
        self._held_changed = held  # how many results the reorder fault holds back
        self._held: List[bytearray] = []

    def deliver(self, frame: bytearray) -> None:
        """Sends a sealed result frame, after the result delay if one is set."""
        delay = self._faults().result_delay
        if delay > 0:
            self._spawn(self._later(frame, delay))
        else:
            self._now(frame)

    async def _later(self, frame: bytearray, delay: float) -> None:
        await asyncio.sleep(delay)
        self._now(frame)

    def _now(self, frame: bytearray) -> None:
        reorder = self._faults().reorder
        if reorder > 1:
            self._held.append(frame)
            held = len(self._held) if len(self._held) < reorder else 0
            self._held_changed(held)
            if held:
                return
            batch, self._held = self._held, []
            for body in reversed(batch):
                self._one(body)
            return
        self._one(frame)

    def _one(self, frame: bytearray) -> None:
        f = self._faults()
        if f.stray_tag is not None:
            stray = bytearray(frame)
            stray[6:22] = P.tag_bytes(f.stray_tag)
            self._outbox.put(stray)
        self._outbox.put(frame)
        if f.duplicate_result:
            self._outbox.put(frame)
