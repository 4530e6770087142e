"""Who may log in: ORG:USER:PASSWORD triples."""

from __future__ import annotations

from typing import FrozenSet, Iterable, Optional, Tuple, Union

Credentials = Tuple[str, str, str]
UserSpec = Union[str, Credentials]


def parse_user(text: str) -> Credentials:
    """ORG:USER:PASSWORD, split at the first two colons."""
    parts = text.split(":", 2)
    if len(parts) != 3:
        raise ValueError(f"expected ORG:USER:PASSWORD, got {text!r}")
    return parts[0], parts[1], parts[2]


def user_set(users: Optional[Iterable[UserSpec]]) -> Optional[FrozenSet[Credentials]]:
    """None (anyone may log in) when no user is given."""
    if not users:
        return None
    return frozenset(parse_user(u) if isinstance(u, str) else (u[0], u[1], u[2]) for u in users)
