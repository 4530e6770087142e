"""Connection settings from a DSN and keywords, and the native session
configuration built from them. Messages name the option at fault and never
show a password (nor the DSN, which may hold one)."""

from __future__ import annotations

import dataclasses
import urllib.parse
from collections.abc import Sequence
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import _vorn_driver_py as native

from ._errors import InterfaceError

SCHEME = "vorn://"


def _parse_bool(text: str) -> bool:
    lowered = text.lower()
    if lowered in ("true", "1", "yes", "on"):
        return True
    if lowered in ("false", "0", "no", "off"):
        return False
    raise ValueError(text)


# Every SessionConfig setting, by its setter's name: how a DSN's text becomes
# its value.
OPTIONS: Dict[str, Callable[[str], Any]] = {
    "connect_max_retry_count": int,
    "connect_timeout": float,
    "connect_backoff_base_duration": float,
    "connect_backoff_factor": float,
    "connect_backoff_max_duration": float,
    "keepalive_timeout": float,
    "ping_interval": float,
    "randomize_host_order": _parse_bool,
}


@dataclasses.dataclass(frozen=True)
class ConnectSettings:
    hosts: Tuple[str, ...]
    org: str
    user: str
    password: str = dataclasses.field(repr=False)
    options: Tuple[Tuple[str, Any], ...]

    def session_config(self) -> native.SessionConfig:
        try:
            config = native.SessionConfig().hosts(list(self.hosts))
        except (TypeError, ValueError) as err:
            raise InterfaceError(f"invalid hosts: {err}") from None
        try:
            config.user(self.org, self.user, self.password)
        except (TypeError, ValueError):
            raise InterfaceError("org, user and password must be str") from None
        for name, value in self.options:
            try:
                getattr(config, name)(value)
            except (TypeError, ValueError, OverflowError) as err:
                raise InterfaceError(f"invalid value {value!r} for option {name!r}: {err}") from None
        return config


def _decode(part: str, what: str) -> str:
    try:
        return urllib.parse.unquote(part, errors="strict")
    except UnicodeDecodeError:
        pass  # raised below, so that the error holding the bytes is not its context
    raise InterfaceError(f"malformed DSN: the {what} is not percent-encoded UTF-8")


def host_problem(host: str) -> Optional[str]:
    """What is wrong with a host entry, `HOST[:PORT]` or `[IPV6][:PORT]`
    (the session's default port when none is given); `None` if nothing."""
    port: Optional[str]
    if host.startswith("["):
        close = host.find("]")
        if close < 0:
            return "the IPv6 address has no closing ']'"
        name, port = host[1:close], host[close + 1:]
        if port and not port.startswith(":"):
            return "only ':PORT' may follow the IPv6 address"
        port = port[1:] if port else None
    elif host.count(":") > 1:
        return "write an IPv6 address in brackets, [ADDRESS]:PORT"
    else:
        name, colon, port = host.partition(":")
        port = port if colon else None
    if not name:
        return "the host name is empty"
    if port is not None and not (port.isascii() and port.isdigit() and len(port) <= 5 and 0 < int(port) < 65536):
        return "the port must be a number from 1 to 65535"
    return None


def _parse_dsn(dsn: str) -> Tuple[List[str], Optional[Tuple[str, str, str]], Dict[str, Any]]:
    if not dsn.startswith(SCHEME):
        raise InterfaceError(f"malformed DSN: it must start with {SCHEME!r}")
    # A password may hold any character: the credentials end at the last '@',
    # and are split off before anything else, so that no message quotes them.
    userinfo, at, rest = dsn[len(SCHEME):].rpartition("@")
    credentials = None
    if at:
        if userinfo.count(":") < 2:
            raise InterfaceError("malformed DSN: credentials must be written ORG:USER:PASSWORD@")
        org, user, password = userinfo.split(":", 2)
        credentials = (_decode(org, "organization"), _decode(user, "user name"),
                       _decode(password, "password"))
    location, _, query = rest.partition("?")
    hostlist, _, path = location.partition("/")
    if path:
        raise InterfaceError("malformed DSN: nothing may follow the hosts but '/' and '?options'")
    hosts = [_decode(h, "host list") for h in hostlist.split(",")] if hostlist else []
    for number, host in enumerate(hosts, 1):
        problem = "empty host" if not host else host_problem(host)
        if problem:
            # Without an '@' the DSN may be credentials that lack it: quote none of it.
            shown = repr(host) if at else f"{number} of the host list"
            raise InterfaceError(f"malformed DSN: host {shown}: {problem}")
    options: Dict[str, Any] = {}
    for item in query.split("&") if query else []:
        name, equals, text = item.partition("=")
        name = _decode(name, "option name")
        if not equals:
            raise InterfaceError(f"malformed DSN: option {name!r} has no value")
        if name not in OPTIONS:
            raise InterfaceError(f"unknown connection option {name!r}")
        if name in options:
            raise InterfaceError(f"connection option {name!r} is given twice")
        text = _decode(text, f"value of {name!r}")
        try:
            options[name] = OPTIONS[name](text)
        except ValueError:
            raise InterfaceError(f"invalid value {text!r} for option {name!r}") from None
    return hosts, credentials, options


def connect_settings(dsn: Optional[str], hosts: Union[str, Sequence[str], None], org: Optional[str],
                     user: Optional[str], password: Optional[str], options: Dict[str, Any]) -> ConnectSettings:
    """Settings from the DSN, overridden by the keywords given."""
    dsn_hosts: List[str] = []
    credentials: Optional[Tuple[str, str, str]] = None
    merged: Dict[str, Any] = {}
    if dsn is not None:
        if not isinstance(dsn, str):
            raise InterfaceError(f"the DSN must be a str, not {type(dsn).__qualname__}")
        dsn_hosts, credentials, merged = _parse_dsn(dsn)
    for name in options:
        if name not in OPTIONS:
            raise InterfaceError(f"unknown connection option {name!r}")
    merged.update(options)
    if hosts is not None:
        dsn_hosts = [hosts] if isinstance(hosts, str) else list(hosts)
        for host in dsn_hosts:
            problem = host_problem(host) if isinstance(host, str) else None  # the session says what else is wrong
            if problem:
                raise InterfaceError(f"invalid host {host!r}: {problem}")
    if not dsn_hosts:
        raise InterfaceError("no host given: pass hosts= or a DSN vorn://ORG:USER:PASSWORD@host:port")
    dsn_org, dsn_user, dsn_password = credentials or ("", "", "")
    return ConnectSettings(
        hosts=tuple(dsn_hosts),
        org=dsn_org if org is None else org,
        user=dsn_user if user is None else user,
        password=dsn_password if password is None else password,
        options=tuple(merged.items()),
    )
