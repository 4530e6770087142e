"""SessionConfig: the text form, address normalisation, value conversions and
every argument and build error."""

from __future__ import annotations

import math
import pathlib
import unicodedata

import numpy as np
import pytest

import _vorn_driver_py as vd

pytestmark = pytest.mark.timeout(60)

DEFAULT_TEXT = (
    "SessionConfig { hosts: [], auth: None, connect_max_retry_count: Some(3), "
    "connect_timeout: 3s, connect_backoff_base: 100ms, connect_backoff_factor: 2.0, "
    "connect_backoff_max: 30s, keepalive_timeout: 15s, ping_interval: 10s, "
    "randomize_host_order: false, retry_queries_on_reconnect: false }")


FIELDS = ["hosts", "auth", "connect_max_retry_count", "connect_timeout", "connect_backoff_base",
          "connect_backoff_factor", "connect_backoff_max", "keepalive_timeout", "ping_interval",
          "randomize_host_order", "retry_queries_on_reconnect"]


def field(config: vd.SessionConfig, name: str) -> str:
    """The printed value of one field of the text form."""
    text = repr(config)
    start = text.index(f"{{ {name}: " if name == "hosts" else f", {name}: ") + len(name) + 4
    i = FIELDS.index(name)
    end = text.index(f", {FIELDS[i + 1]}: ") if i + 1 < len(FIELDS) else len(text) - 2
    return text[start:end]


def test_default_text_form():
    config = vd.SessionConfig()
    assert repr(config) == DEFAULT_TEXT
    assert str(config) == DEFAULT_TEXT


def test_setters_return_the_same_object_and_chain():
    config = vd.SessionConfig()
    assert config.host("a") is config
    assert config.host("a").host("b") is config
    assert repr(config).startswith('SessionConfig { hosts: ["a:31339", "a:31339", "b:31339"], ')


@pytest.mark.parametrize("given, stored", [
    ("db1", "db1:31339"),
    ("db1:7000", "db1:7000"),
    ("db1:+7000", "db1:+7000"),
    ("db1:007", "db1:007"),
    ("db1:65535", "db1:65535"),
    ("db1:", "db1::31339"),
    ("db1:65536", "db1:65536:31339"),
    ("db1:70000", "db1:70000:31339"),
    ("db1:+", "db1:+:31339"),
    ("db1:-1", "db1:-1:31339"),
    ("db1:7a", "db1:7a:31339"),
    ("db1:99999999999999999999999", "db1:99999999999999999999999:31339"),
    ("[::1]", "[::1]:31339"),
    ("[::1]:7000", "[::1]:7000"),
    ("[::1]:x", "[::1]:x"),
    ("::1", "::1"),
    ("", ":31339"),
])
def test_address_normalisation(given, stored):
    assert field(vd.SessionConfig().host(given), "hosts") == f'["{stored}"]'


def test_hosts_appends_in_order_and_keeps_duplicates():
    config = vd.SessionConfig().host("y").hosts(("x:1", "y"))
    assert field(config, "hosts") == '["y:31339", "x:1", "y:31339"]'


class OddSequence:
    """A sequence whose length is only a hint: iteration decides."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        if self.length is None:
            raise RuntimeError("no length")
        return self.length

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("length", [0, 1, 100, None])
def test_hosts_collects_by_iteration(length):
    config = vd.SessionConfig().hosts(OddSequence(["a", "b:2", "c"], length))
    assert field(config, "hosts") == '["a:31339", "b:2", "c:31339"]'


@pytest.mark.parametrize("bad, message", [
    ("xy", "argument 'hostnames': "),
    (["a", 1], "argument 'hostnames': 'int' object is not an instance of 'str'"),
    (5, "argument 'hostnames': 'int' object is not an instance of 'Sequence'"),
    ((h for h in ["a"]), "argument 'hostnames': "),
])
def test_hosts_refuses_bad_input_and_appends_nothing(bad, message):
    config = vd.SessionConfig().host("keep")
    with pytest.raises(TypeError) as info:
        config.hosts(bad)
    assert str(info.value).startswith(message)
    assert field(config, "hosts") == '["keep:31339"]'


@pytest.mark.parametrize("count, shown", [
    (-1, "None"), (-7, "None"), (-2**31, "None"), (0, "Some(0)"), (2, "Some(2)"),
    (2**31 - 1, "Some(2147483647)"), (True, "Some(1)"), (np.int64(5), "Some(5)"),
])
def test_connect_max_retry_count(count, shown):
    assert field(vd.SessionConfig().connect_max_retry_count(count),
                 "connect_max_retry_count") == shown


@pytest.mark.parametrize("count", [2**31, 2**40, -2**31 - 1])
def test_retry_count_outside_i32_is_overflow_without_prefix(count):
    config = vd.SessionConfig()
    with pytest.raises(OverflowError, match=r"^out of range integral type conversion attempted$"):
        config.connect_max_retry_count(count)
    assert repr(config) == DEFAULT_TEXT


def test_retry_count_beyond_i64_is_the_interpreters_overflow():
    with pytest.raises(OverflowError) as info:
        vd.SessionConfig().connect_max_retry_count(2**64)
    assert not str(info.value).startswith("argument")
    assert str(info.value) != "out of range integral type conversion attempted"


def test_retry_count_refuses_float_with_prefix():
    with pytest.raises(TypeError, match=r"^argument 'retry_count': 'float' object cannot be "):
        vd.SessionConfig().connect_max_retry_count(1.0)


DURATION_SETTERS = [
    ("connect_timeout", "connect_timeout"),
    ("connect_backoff_base_duration", "connect_backoff_base"),
    ("connect_backoff_max_duration", "connect_backoff_max"),
    ("keepalive_timeout", "keepalive_timeout"),
    ("ping_interval", "ping_interval"),
]


@pytest.mark.parametrize("setter, name", DURATION_SETTERS)
@pytest.mark.parametrize("secs, shown", [
    (0, "0ns"),
    (-0.0, "0ns"),
    (0.25, "250ms"),
    (0.1, "100ms"),
    (0.3, "300ms"),
    (3, "3s"),
    (1.5, "1.5s"),
    (2.000000001, "2.000000001s"),
    (1.5e-6, "1.5µs"),
    (1e-9, "1ns"),
    (4e-10, "0ns"),
    (1 / 1024, "976.562µs"),      # 976562.5 ns: a tie, rounded to even
    (3 / 1024, "2.929688ms"),     # 2929687.5 ns: a tie, rounded to even
    (0.9999999999, "1s"),         # the fraction carries into the seconds
    (1e10, "10000000000s"),
    (2.0**64 - 2048, "18446744073709549568s"),
])
def test_duration_conversion_and_format(setter, name, secs, shown):
    config = getattr(vd.SessionConfig(), setter)(secs)
    assert field(config, name) == shown


@pytest.mark.parametrize("setter, name", DURATION_SETTERS)
@pytest.mark.parametrize("secs, message", [
    (-0.5, "cannot convert float seconds to Duration: value is negative"),
    (-math.inf, "cannot convert float seconds to Duration: value is negative"),
    (-1e-300, "cannot convert float seconds to Duration: value is negative"),
    (math.nan, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (math.inf, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (2.0**64, "cannot convert float seconds to Duration: value is either too big or NaN"),
])
def test_duration_errors_leave_config_unchanged(setter, name, secs, message):
    config = vd.SessionConfig()
    with pytest.raises(ValueError) as info:
        getattr(config, setter)(secs)
    assert str(info.value) == message
    assert repr(config) == DEFAULT_TEXT


def test_duration_accepts_index_objects_and_refuses_str_with_prefix():
    assert field(vd.SessionConfig().ping_interval(np.int32(2)), "ping_interval") == "2s"
    with pytest.raises(TypeError, match=r"^argument 'timeout_secs': "):
        vd.SessionConfig().connect_timeout("1")
    with pytest.raises(TypeError, match=r"^argument 'base_secs': "):
        vd.SessionConfig().connect_backoff_max_duration(None)


@pytest.mark.parametrize("factor, shown", [
    (1.0, "1.0"), (1, "1.0"), (2.5, "2.5"), (1.1, "1.1"), (10.0, "10.0"),
    (1e15, "1000000000000000.0"), (123456789012345.6, "123456789012345.6"),
    (1e16, "1e16"), (1.5e17, "1.5e17"), (1.7976931348623157e308, "1.7976931348623157e308"),
    (math.inf, "inf"),
])
def test_backoff_factor_format(factor, shown):
    config = vd.SessionConfig().connect_backoff_factor(factor)
    assert field(config, "connect_backoff_factor") == shown


@pytest.mark.parametrize("factor", [0.999, 0.0, -1.0, math.nan, -math.inf])
def test_backoff_factor_below_one_keeps_old_value(factor):
    config = vd.SessionConfig().connect_backoff_factor(3.0)
    with pytest.raises(ValueError, match=r"^invalid backoff factor$"):
        config.connect_backoff_factor(factor)
    assert field(config, "connect_backoff_factor") == "3.0"


@pytest.mark.parametrize("flag, shown", [
    (True, "true"), (False, "false"), (np.bool_(True), "true"), (np.bool_(False), "false"),
])
def test_randomize_host_order(flag, shown):
    config = vd.SessionConfig().randomize_host_order(flag)
    assert repr(config).endswith(f"randomize_host_order: {shown}, "
                                 "retry_queries_on_reconnect: false }")


@pytest.mark.parametrize("bad", [1, 0, "true", None])
def test_randomize_host_order_refuses_non_bool(bad):
    with pytest.raises(TypeError, match=r"^argument 'randomize_host_order': '\w+' object is "
                                        r"not an instance of 'bool'$"):
        vd.SessionConfig().randomize_host_order(bad)


def test_user_prints_org_and_user_but_never_the_password():
    secret = "hunter2-Sécret"
    config = vd.SessionConfig().user("o", "u", secret)
    assert field(config, "auth") == 'Some(Basic { org: "o", user: "u", pwd: ****** })'
    assert secret not in repr(config) and secret not in str(config)
    config.user("o2", "", "")  # replaces the credentials, empty strings accepted
    assert 'Some(Basic { org: "o2", user: "", pwd: ****** })' in repr(config)


@pytest.mark.parametrize("text, quoted", [
    ('a"b', r'"a\"b"'),
    ("a\\b", r'"a\\b"'),
    ("t\tr\rn\n", r'"t\tr\rn\n"'),
    ("nul\0", r'"nul\0"'),
    ("bell\x07", r'"bell\u{7}"'),
    ("del\x7f", r'"del\u{7f}"'),
    ("nbsp\u00a0", r'"nbsp\u{a0}"'),
    ("ls\u2028", r'"ls\u{2028}"'),
    ("ps\u2029", r'"ps\u{2029}"'),
    ("nel\x85 c1\x80\x9f", r'"nel\u{85} c1\u{80}\u{9f}"'),
    ("shy\u00ad", r'"shy\u{ad}"'),
    ("café ☕ ok", '"café ☕ ok"'),
])
def test_strings_are_escaped_in_text_form(text, quoted):
    assert field(vd.SessionConfig().host(f"{text}:1"), "hosts") == f"[{quoted[:-1]}:1\"]"


def python_quoted(text: str) -> str:
    named = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
    return "".join(named.get(c) or (c if c.isprintable() else f"\\u{{{ord(c):x}}}") for c in text)


TABLE = pathlib.Path(__file__).resolve().parents[2] / "src/proto/nonprintable_ranges.inc"


@pytest.mark.skipif(not TABLE.exists() or f"Unicode {unicodedata.unidata_version};"
                    not in TABLE.read_text().splitlines()[0],
                    reason="the escape table follows another Unicode version than this Python")
def test_every_code_point_is_escaped_as_python_deems_it_unprintable():
    for plane in range(17):
        text = "".join(chr(cp) for cp in range(plane << 16, (plane + 1) << 16)
                       if not 0xD800 <= cp <= 0xDFFF)
        hosts = field(vd.SessionConfig().host(f"{text}:1"), "hosts")
        assert hosts == f'["{python_quoted(text)}:1"]', f"plane {plane}"


@pytest.mark.parametrize("args, message", [
    ((1, "u", "p"), "argument 'organization': 'int' object is not an instance of 'str'"),
    (("o", b"u", "p"), "argument 'username': 'bytes' object is not an instance of 'str'"),
    (("o", "u", None), "argument 'password': 'NoneType' object is not an instance of 'str'"),
])
def test_user_argument_types(args, message):
    config = vd.SessionConfig()
    with pytest.raises(TypeError) as info:
        config.user(*args)
    assert str(info.value) == message
    assert repr(config) == DEFAULT_TEXT


@pytest.mark.parametrize("call, message", [
    (lambda c: c.host(), "SessionConfig.host() missing 1 required positional argument: "
                         "'hostname'"),
    (lambda c: c.host("a", "b"), "SessionConfig.host() takes 1 positional argument but 2 were "
                                 "given"),
    (lambda c: c.host(name="a"), "SessionConfig.host() got an unexpected keyword argument "
                                 "'name'"),
    (lambda c: c.host("a", hostname="b"), "SessionConfig.host() got multiple values for "
                                          "argument 'hostname'"),
    (lambda c: c.user("o"), "SessionConfig.user() missing 2 required positional arguments: "
                            "'username' and 'password'"),
    (lambda c: c.user(), "SessionConfig.user() missing 3 required positional arguments: "
                         "'organization', 'username', and 'password'"),
    (lambda c: c.build(1), "SessionConfig.build() takes 0 positional arguments but 1 was given"),
    (lambda c: vd.SessionConfig(1), "SessionConfig() takes 0 positional arguments but 1 was "
                                    "given"),
    (lambda c: vd.SessionConfig(x=1), "SessionConfig() got an unexpected keyword argument 'x'"),
])
def test_call_signature_messages(call, message):
    with pytest.raises(TypeError) as info:
        call(vd.SessionConfig())
    assert str(info.value) == message


def test_keyword_arguments_are_accepted():
    config = vd.SessionConfig().user(password="p", username="u", organization="o")
    config.host(hostname="h").connect_timeout(timeout_secs=1).randomize_host_order(
        randomize_host_order=True)
    assert 'org: "o", user: "u"' in repr(config)


@pytest.mark.parametrize("config, message", [
    (vd.SessionConfig(), "No host servers were given"),
    (vd.SessionConfig().user("o", "u", "p"), "No host servers were given"),
    (vd.SessionConfig().host("127.0.0.1:1"), "No authentication method specified"),
])
def test_build_errors(config, message):
    before = repr(config)
    with pytest.raises(ConnectionError) as info:
        config.build()
    assert isinstance(info.value, OSError)
    assert info.value.args == (message,)
    assert repr(config) == before


def test_prefixed_type_error_keeps_the_conversions_cause():
    root = ValueError("root")

    class Bad:
        def __float__(self):
            raise TypeError("inner") from root

    with pytest.raises(TypeError) as info:
        vd.SessionConfig().keepalive_timeout(Bad())
    assert str(info.value) == "argument 'timeout_secs': inner"
    assert info.value.__cause__ is root


def test_non_type_errors_of_a_conversion_pass_unchanged():
    class Boom:
        def __float__(self):
            raise KeyError("k")

    with pytest.raises(KeyError):
        vd.SessionConfig().connect_timeout(Boom())
