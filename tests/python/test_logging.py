"""set_log_level: the logger's record line, filtering by target through the
environment, argument checks, and a second call."""

from __future__ import annotations

import re

import pytest

from result_helpers import CHILD_PRELUDE, run_python

WARN_LINE = re.compile(
    r"^\[\S+ WARN kestrun_types::py\] Realigning rows, which involves a lot of copying!$")

TO_BYTES = CHILD_PRELUDE + """
import sys
vd.set_log_level({level})
rows('SELECT 1 AS "a [i32]"').to_bytes()
handle.stop()
handle.status()  # waits until the stop is acted on, so closing the server logs no failure
srv.stop()
"""


def warn_lines(stderr: str) -> list:
    return [line for line in stderr.splitlines() if "kestrun_types::py" in line]


# (verbosity, filter variable, whether the to_bytes warning shows)
CASES = [
    ("vd.LOG_INFO", None, True),
    ("1", "vorn_driver::v1=error", True),  # other targets' directives leave the default
    ("vd.LOG_ERR", None, False),
    ("vd.LOG_ERR", "kestrun_types::py=warn", True),  # a per-target directive opens it
    ("vd.LOG_TRACE", "kestrun_types::py=error", False),  # ... or closes it
    ("200", "kestrun_types::py=warn", True),
]


@pytest.mark.parametrize("level,log_filter,shown", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_to_bytes_warning_by_level_and_target(level: str, log_filter: str | None,
                                              shown: bool) -> None:
    env = {"VORN_LOG_STYLE": "never"}
    if log_filter is not None:
        env["VORN_LOG"] = log_filter
    child = run_python(TO_BYTES.format(level=level), env=env)
    assert child.returncode == 0, child.stderr
    lines = warn_lines(child.stderr)
    if shown:
        assert len(lines) == 1 and WARN_LINE.match(lines[0]), child.stderr
    else:
        assert lines == [], child.stderr


def levels_seen(stderr: str) -> set:
    return set(re.findall(r"^\[\S+ (ERROR|WARN|INFO|DEBUG|TRACE) ", stderr, re.M))


# The session logs its connection at info and every command at trace.
@pytest.mark.parametrize("level,seen,unseen", [
    ("vd.LOG_ERR", set(), {"WARN", "INFO", "TRACE"}),
    ("vd.LOG_INFO", {"WARN", "INFO"}, {"DEBUG", "TRACE"}),
    ("200", {"WARN", "INFO", "TRACE"}, set()),
])
def test_verbosity_sets_the_default_level(level: str, seen: set, unseen: set) -> None:
    child = run_python(TO_BYTES.format(level=level), env={"VORN_LOG_STYLE": "never"})
    assert child.returncode == 0, child.stderr
    levels = levels_seen(child.stderr)
    assert seen <= levels and not (unseen & levels), child.stderr


def test_nothing_is_logged_without_set_log_level() -> None:
    child = run_python(CHILD_PRELUDE + """
rows('SELECT 1 AS "a [i32]"').to_bytes()
handle.stop()
handle.status()  # waits until the stop is acted on, so closing the server logs no failure
srv.stop()
""", env={"VORN_LOG": "trace"})
    assert child.returncode == 0, child.stderr
    assert levels_seen(child.stderr) == set(), child.stderr


def test_second_call_raises_and_keeps_the_first_level() -> None:
    child = run_python(CHILD_PRELUDE + """
vd.set_log_level(vd.LOG_ERR)
try:
    vd.set_log_level(vd.LOG_TRACE)
except Exception as err:
    print("second call:", type(err).__name__)
else:
    print("second call: no error")
rows('SELECT 1 AS "a [i32]"').to_bytes()
handle.stop()
handle.status()  # waits until the stop is acted on, so closing the server logs no failure
srv.stop()
""")
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "second call: RuntimeError"
    assert levels_seen(child.stderr) == set(), child.stderr


def test_bad_verbosity_installs_nothing() -> None:
    child = run_python("""
import _vorn_driver_py as vd
for bad in (256, -1, 2 ** 70, "1", 1.0):
    try:
        vd.set_log_level(bad)
    except (OverflowError, TypeError) as err:
        print(type(err).__name__, err)
vd.set_log_level(verbosity=1)  # nothing was installed, so this succeeds
print("installed")
""")
    assert child.returncode == 0, child.stderr
    out = child.stdout.splitlines()
    assert out[:2] == ["OverflowError out of range integral type conversion attempted"] * 2
    assert out[2].startswith("OverflowError ")
    assert out[3].startswith("TypeError argument 'verbosity': ")
    assert out[4].startswith("TypeError argument 'verbosity': ")
    assert out[5:] == ["installed"]


def test_log_records_stay_one_line_whatever_the_texts_hold() -> None:
    # A query text and a server's error text with line breaks that are not
    # "\n" (NEXT LINE, LINE SEPARATOR, PARAGRAPH SEPARATOR) and a soft hyphen:
    # the trace records quote them escaped, so each record is one line.
    child = run_python(CHILD_PRELUDE + """
vd.set_log_level(vd.LOG_TRACE)
try:
    handle.run_query('SELECT * FROM "t\\x85a\\u2028b\\u2029c\\xadd"')
except RuntimeError as err:
    assert "t\\x85a\\u2028b\\u2029c\\xadd" in str(err), str(err)  # the message keeps it raw
handle.stop()
handle.status()
srv.stop()
""", env={"VORN_LOG_STYLE": "never"})
    assert child.returncode == 0, child.stderr
    escaped = r"t\u{85}a\u{2028}b\u{2029}c\u{ad}d"
    assert not set("\x85\u2028\u2029\xad") & set(child.stderr), child.stderr
    lines = child.stderr.splitlines()
    assert lines == child.stderr.split("\n")[:-1]
    assert all(line.startswith(("[", "    ")) for line in lines), child.stderr
    run = [line for line in lines if "recv cmd :: Command(Run(Query" in line]
    assert len(run) == 1 and f'sql: "SELECT * FROM \\"{escaped}\\"" }}' in run[0], run
    result = [line for line in lines if "recv cmd :: Receive(" in line and "no such table" in line]
    assert len(result) == 1 and f'("no such table: {escaped}")' in result[0], result


# A message filter reads every record's whole message: the Run trace record
# of a query of the largest legal size quotes all of its text.
LARGEST_QUERY = 1 << 20
BIG_QUERY = CHILD_PRELUDE + f"""
vd.set_log_level(vd.LOG_TRACE)
try:
    handle.run_query("a" * {LARGEST_QUERY})
except RuntimeError:
    pass  # not SQL: only its trace record matters
handle.stop()
handle.status()
srv.stop()
"""
RUN_RECORD = 'sql: "' + "a" * LARGEST_QUERY + '"'


def records(stderr: str) -> list:
    return [line for line in stderr.splitlines() if line.startswith("[")]


# (message filter, a text that one of the records written must hold)
@pytest.mark.parametrize("pattern,expected", [
    ("recv.*Stop", "Stop"),
    ('sql: "a+"', RUN_RECORD),
    ("(a|b)*Run", RUN_RECORD),
], ids=["recv_then_stop", "run_text", "alternation_then_run"])
def test_message_filter_on_the_largest_query(pattern: str, expected: str) -> None:
    child = run_python(BIG_QUERY, env={"VORN_LOG": "/" + pattern, "VORN_LOG_STYLE": "never"})
    assert child.returncode == 0, child.stderr[-2000:]
    written = records(child.stderr)
    assert written and all(re.search(pattern, line.split("] ", 1)[1]) for line in written)
    assert any(expected in line for line in written), [line[:200] for line in written]
    if expected != RUN_RECORD:
        assert not any(RUN_RECORD in line for line in written)


# The warning of a failed attempt names the whole host, NUL byte included.
NUL_HOST = """
import _vorn_driver_py as vd
from vorn_local import LocalServer
vd.set_log_level(vd.LOG_INFO)
srv = LocalServer().start()
host = "127.0.0.1\\0.invalid:" + srv.address.rsplit(":", 1)[1]
handle = vd.SessionConfig().host(host).user("o", "u", "p").connect_max_retry_count(0).build()
print(handle.status(), len(srv.connections), srv.address.rsplit(":", 1)[1])
srv.stop()
"""


def test_log_line_of_a_host_with_a_nul_byte_names_all_of_it() -> None:
    child = run_python(NUL_HOST, env={"VORN_LOG_STYLE": "never"})
    assert child.returncode == 0, child.stderr[-2000:]
    status, connections, port = child.stdout.split()
    assert (status, connections) == ("SessionStatus.NoReachableHosts", "0")
    # The record's report continues on the lines below it, one cause a line.
    warning = [record for record in child.stderr.split("\n[") if "Connection attempt to" in record]
    assert len(warning) == 1, child.stderr
    assert f"Connection attempt to 127.0.0.1\0.invalid:{port} failed: " in warning[0], warning
    assert "Host not found" in warning[0], warning


# A filter that scans ahead from every starting point used to take time
# quadratic in the message (minutes for the largest query), holding the
# worker that every session shares. Its search now has one budget: the
# record is left out promptly, and a second session's queries go on.
SCANNING_QUERY = CHILD_PRELUDE + f"""
import threading
vd.set_log_level(vd.LOG_TRACE)
text = "SELECT 1 --" + "a" * ({LARGEST_QUERY} - 11)
other = (vd.SessionConfig().hosts([srv.address]).user("org", "user", "pw")
         .connect_timeout(5.0).build())
long_queries = threading.Thread(target=lambda: [handle.run_query(text) for _ in range(3)])
long_queries.start()
answers = [other.run_query("SELECT 2")[0].to_list() for _ in range(20)]
long_queries.join()
assert answers == [[(2,)]] * 20, answers
for session in (handle, other):
    session.stop()
    session.status()
srv.stop()
"""


@pytest.mark.parametrize("pattern", ["a*[#!]", r"\w+[@#]", r"[a-z]+\d"],
                         ids=["star_then_class", "word_then_class", "letters_then_digit"])
def test_scanning_message_filter_leaves_the_largest_query_out_promptly(pattern: str) -> None:
    child = run_python(SCANNING_QUERY, env={"VORN_LOG": "/" + pattern, "VORN_LOG_STYLE": "never"})
    assert child.returncode == 0, child.stderr[-2000:]
    assert not any("SELECT 1 --" in line for line in records(child.stderr))


# A filter the regex engine refuses (here: longer than it compiles) is
# reported and ignored; every record passes.
# The child sets the variable itself: the kernel takes no environment string
# over 128 KiB.
@pytest.mark.parametrize("unit,count", [
    ("a", LARGEST_QUERY),
    ("(", LARGEST_QUERY),
    ("(a|b)*", LARGEST_QUERY // 6),
], ids=["literal", "open_groups", "repetitions"])
def test_oversized_message_filter_is_reported_and_ignored(unit: str, count: int) -> None:
    set_filter = f"import os\nos.environ['VORN_LOG'] = 'info/' + {unit!r} * {count}\n"
    child = run_python(set_filter + TO_BYTES.format(level="vd.LOG_TRACE"),
                       env={"VORN_LOG_STYLE": "never"})
    assert child.returncode == 0, child.stderr[-2000:]
    warning = f"warning: invalid logging spec '/{unit * count}', ignoring it"
    assert child.stderr.splitlines()[0] == warning, child.stderr[:200]
    assert levels_seen(child.stderr) == {"WARN", "INFO", "TRACE"}, child.stderr[-2000:]
