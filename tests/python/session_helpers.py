"""Helpers shared by the session tests."""

from __future__ import annotations

import _vorn_driver_py as vd


def quick_config(*hosts: str) -> vd.SessionConfig:
    """A config whose connection attempts fail fast (loopback only)."""
    return (vd.SessionConfig().hosts(list(hosts)).user("org", "user", "pw")
            .connect_timeout(2.0).connect_backoff_base_duration(0.01)
            .connect_backoff_max_duration(0.05))
