"""Parameters become SQL literals on the client: the rendering table, the
placeholder scanner and its `%%` rule, the errors of a wrong parameter set,
and, against the local server, that no value changes a statement's
structure and every value comes back unchanged."""

from __future__ import annotations

import decimal
import math

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import vorn_driver
from vorn_driver import ProgrammingError
from vorn_driver._params import bind, render_literal

pytestmark = pytest.mark.timeout(120)


@pytest.mark.parametrize("value, literal", [
    (None, "NULL"),
    (True, "TRUE"),
    (False, "FALSE"),
    (0, "0"),
    (42, "42"),
    (-1, "(-1)"),
    (2**70, str(2**70)),
    (1.5, "1.5"),
    (-0.0, "(-0.0)"),
    (1e300, "1e+300"),
    (0.1 + 0.2, "0.30000000000000004"),
    (decimal.Decimal("-12.50"), "(-12.50)"),
    (decimal.Decimal("1E+3"), "1000"),
    ("", "''"),
    ("it's", "'it''s'"),
    ("a\\'b", "'a\\''b'"),
    ("x\ny\u00e9\U0001F600", "'x\ny\u00e9\U0001F600'"),
    (b"\x00\xff", "X'00ff'"),
    (bytearray(b"ab"), "X'6162'"),
    (memoryview(b"\x01"), "X'01'"),
    ((1, "a", None), "(1, 'a', NULL)"),
    ([-2, [3]], "((-2), (3))"),
], ids=repr)
def test_rendering_table(value, literal):
    assert render_literal(value) == literal


class Plain(int):
    def __repr__(self) -> str:
        return "Plain()"


@pytest.mark.parametrize("value, message", [
    (math.nan, "finite"),
    (-math.inf, "finite"),
    (decimal.Decimal("NaN"), "finite"),
    (decimal.Decimal("-Infinity"), "finite"),
    ("a\0b", "NUL"),
    ("\ud800", "surrogate"),
    ((), "empty"),
    (object(), "object"),
    ({1: 2}, "dict"),
    (1j, "complex"),
    (vorn_driver.Date(2024, 1, 2), "date"),
])
def test_values_refused_name_the_problem(value, message):
    with pytest.raises(ProgrammingError, match=message):
        render_literal(value)


def test_int_subclasses_render_their_number():
    assert render_literal(Plain(-3)) == "(-3)"


@pytest.mark.parametrize("operation, parameters, text", [
    # without parameters the text is sent exactly as written
    ("SELECT '%s', 5 %% 2 -- %s", None, "SELECT '%s', 5 %% 2 -- %s"),
    ("SELECT %s, %s", (1, "x"), "SELECT 1, 'x'"),
    ("SELECT %(a)s + %(a)s, %(b)s", {"a": 2, "b": None}, "SELECT 2 + 2, NULL"),
    ("SELECT 1-%s", (-1,), "SELECT 1-(-1)"),
    ("SELECT 5 %% 2, %s", (1,), "SELECT 5 % 2, 1"),
    ("SELECT 5 %% 2", (), "SELECT 5 % 2"),
    # literals, quoted identifiers and comments keep their placeholders; %% is % everywhere
    ("SELECT '%s', %s", (1,), "SELECT '%s', 1"),
    ("SELECT 'it''s %s', %s", (1,), "SELECT 'it''s %s', 1"),
    ('SELECT "%s" FROM t WHERE a = %s', (1,), 'SELECT "%s" FROM t WHERE a = 1'),
    ("SELECT `%(x)s` FROM t WHERE a = %(x)s", {"x": 1}, "SELECT `%(x)s` FROM t WHERE a = 1"),
    ("SELECT `a``%s` FROM t WHERE a = %s", (1,), "SELECT `a``%s` FROM t WHERE a = 1"),
    ("SELECT [%(x)s] FROM t WHERE a = %(x)s", {"x": 1}, "SELECT [%(x)s] FROM t WHERE a = 1"),
    ("SELECT [a'%s] FROM t WHERE a = %s", (1,), "SELECT [a'%s] FROM t WHERE a = 1"),
    ("SELECT %s FROM [t", (1,), "SELECT 1 FROM [t"),
    ("SELECT %s -- %s\n, 2", (1,), "SELECT 1 -- %s\n, 2"),
    ("SELECT /* %s */ %s", (1,), "SELECT /* %s */ 1"),
    ("INSERT INTO t VALUES ('thi%%s :may ca%%(u)se? troub:1e', %s)", (1,),
     "INSERT INTO t VALUES ('thi%s :may ca%(u)se? troub:1e', 1)"),
    ("SELECT x FROM t WHERE x IN %s", ((1, 2),), "SELECT x FROM t WHERE x IN (1, 2)"),
])
def test_bind(operation, parameters, text):
    assert bind(operation, parameters) == text


@pytest.mark.parametrize("operation, parameters, message", [
    ("SELECT %s, %s", (1,), "2 placeholders but 1 parameters"),
    ("SELECT %s", (1, 2), "1 placeholders but 2 parameters"),
    ("SELECT %(a)s", {"b": 1}, "no parameter named 'a'"),
    ("SELECT %(a)s", {"a": 1, "b": 2}, "not used.*'b'"),
    ("SELECT %(a)s", (1,), "as a mapping"),
    ("SELECT %s", {"a": 1}, "as a sequence"),
    ("SELECT %s, %(a)s", (1, 2), "mix"),
    ("SELECT %d", (1,), "unsupported placeholder '%d'"),
    ("SELECT 5 % 2", (), "unsupported placeholder"),
    ("SELECT %(a", {"a": 1}, "malformed placeholder"),
    ("SELECT %s", "x", "sequence or a mapping, not str"),
    ("SELECT %s", 5, "sequence or a mapping, not int"),
    (b"SELECT 1", None, "must be a str, not bytes"),
])
def test_wrong_parameters(operation, parameters, message):
    with pytest.raises(ProgrammingError, match=message):
        bind(operation, parameters)


@pytest.fixture
def cursor(server):
    with vorn_driver.connect(hosts=server.address, connect_timeout=2) as conn:
        yield conn.cursor()


HOSTILE = [
    "'; DROP TABLE t; --",
    "\\'",
    "\\",
    "' OR '1'='1",
    "%s",
    "'%s'",
    "/* %s */",
    "-- %s",
    "\"; DROP TABLE t; --",
    "x'00'",
    "\n--\n",
]


@pytest.mark.parametrize("value", HOSTILE)
def test_hostile_strings_stay_values(cursor, server, value):
    server.execute("CREATE TABLE t (a i64); INSERT INTO t VALUES (7)")
    cursor.execute("SELECT %s AS v, (SELECT count(*) FROM t) AS n", (value,))
    assert cursor.fetchall() == [(value, 1)]
    cursor.execute("SELECT a FROM t WHERE %(v)s = %(v)s", {"v": value})
    assert cursor.fetchall() == [(7,)]


@pytest.mark.parametrize("operation, parameters, expected", [
    ("SELECT 1-%s AS v", (-1,), 2),
    ("SELECT 1-%s AS v", (-1.5,), 2.5),
    ("SELECT 1-%s AS v", (decimal.Decimal("-1"),), 2),
    ("SELECT '%s' AS v -- %s", (), "%s"),
    ("SELECT /* %s */ %s AS v", ("*/ 1",), "*/ 1"),
    ("SELECT '%%s' || %s AS v", ("x",), "%sx"),
    ("SELECT %(x)s AS [%(x)s]", {"x": 1}, 1),
    ("SELECT %s AS `%s`", (1,), 1),
])
def test_statement_structure_survives(cursor, operation, parameters, expected):
    cursor.execute(operation, parameters)
    assert cursor.fetchall() == [(expected,)]
    assert cursor.description[0][0] in ("v", "%s", "%(x)s")


# Text without NUL and lone surrogates, from every Unicode plane.
TEXT = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\0"))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(text=TEXT, number=st.integers(min_value=-2**63, max_value=2**63 - 1))
def test_any_string_and_integer_round_trips(cursor, text, number):
    # `1-%s < 1` is true exactly for a positive number unless a negative one
    # joined the minus into a comment.
    cursor.execute("SELECT %s AS t, %s AS n, 1-%s < 1 AS positive", (text, number, number))
    assert cursor.fetchall() == [(text, number, int(number > 0))]
