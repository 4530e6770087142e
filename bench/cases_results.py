"""Big results: receiving them and handing them to Python, against the plainest
route to the same bytes or values:

- run_query of 4,000,000 rows (i64, f64, i32, u8; 112 MB on the wire) to Rows,
  against a raw socket reading the same frame with recv_into into a
  preallocated buffer;
- to_pandas() of 1,000,000 such rows against pd.DataFrame of the structured
  array over the same packed bytes;
- to_list() against ndarray.tolist() of that structured array;
- to_pandas() of 200,000 rows with a nullable text column besides those four,
  against the same DataFrame put together from the structured array and a
  string Series of the texts;
- the peak RSS growth while the 4,000,000-row result arrives and is held,
  against its wire size (in the second table; the anchor column gives the
  packed rows' share of the wire, what holding them costs at the least); the
  growth from before the case's first result too, since a dropped result's
  mapping is kept for the next one and so is already in the RSS before it.
"""

from __future__ import annotations

import gc
import os
import re
from typing import List, Tuple

from harness import Bench, Case, Figure, Result, Row, Scaling
from raw_client import connect, query_body
from result_bodies import Catalogue, columns, fixed_rows_body, rows_body
from vorn_local import protocol as P

BIG_SQL = "SELECT id, value, count, flag FROM big_fixed_rows"
CONVERT_SQL = "SELECT id, value, count, flag FROM fixed_rows_for_pandas"
MIXED_SQL = "SELECT id, value, count, flag, label FROM mixed_rows_for_pandas"
MIXED_COLUMNS = columns(("id", "i64"), ("value", "f64"), ("count", "i32"), ("flag", "u8"),
                        ("label", "text?"))


def _big(quick: bool) -> int:
    return 10_000 if quick else 4_000_000


def _convert(quick: bool) -> int:
    return 10_000 if quick else 1_000_000


def _prepare_ingest(catalogue: Catalogue, quick: bool) -> None:
    catalogue.add(BIG_SQL, fixed_rows_body(_big(quick)))


def _mixed(quick: bool) -> int:
    return 2_000 if quick else 200_000


def _mixed_row(i: int) -> tuple:  # type: ignore[type-arg]
    return (i, i * 0.5, i % 1000, i % 2, None if i % 10 == 0 else f"label {i % 997}")


def _prepare_convert(catalogue: Catalogue, quick: bool) -> None:
    catalogue.add(CONVERT_SQL, fixed_rows_body(_convert(quick)))
    catalogue.add(MIXED_SQL, rows_body(MIXED_COLUMNS, [_mixed_row(i) for i in range(_mixed(quick))]))


def _rss() -> int:
    return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _peak_rss(fn) -> Tuple[int, int]:  # type: ignore[no-untyped-def]
    """(peak RSS while fn runs and its result is held, RSS before)."""
    gc.collect()
    base = _rss()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from the current RSS
    held = fn()
    status = open("/proc/self/status").read()
    peak = int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1)) * 1024  # type: ignore[union-attr]
    del held
    return peak, base


def _ingest(bench: Bench) -> List[Result]:
    n = _big(bench.quick)
    session = bench.session()
    sock = connect(bench.address)
    body = query_body(BIG_SQL)
    frame = P.HEADER.pack(1, P.QUERY, (1).to_bytes(16, "little"), len(body)) + body
    # One answer first, to learn its size.
    sock.sendall(frame)
    wire = P.HEADER_SIZE + P.HEADER.unpack(bytes(_recv_header(sock)))[3]
    buf = bytearray(wire)  # zero-filled, so its pages are in place before the runs
    view = memoryview(buf)
    _recv_into(sock, view[P.HEADER_SIZE:])
    gc.collect()
    case_base = _rss()

    def anchor() -> None:
        sock.sendall(frame)
        _recv_into(sock, view)

    def driver() -> None:
        rows = session.run_query(BIG_SQL)[0]
        assert len(rows) == n

    row = Row(f"run_query of {n:,} rows (i64, f64, i32, u8) to Rows, {wire / 1e6:.0f} MB",
              "raw socket, recv_into a preallocated buffer", *bench.compare(anchor, driver, 1))
    peak, base = _peak_rss(lambda: session.run_query(BIG_SQL))
    session.stop()
    sock.close()
    rows_share = n * 24 / wire
    held = f"holding {n:,} rows (i64, f64, i32, u8)"
    return [row,
            Scaling(f"peak RSS growth {held} / wire size "
                    "(anchor column: the rows' own share of the wire)",
                    Figure((peak - base) / wire), Figure(rows_share)),
            Scaling(f"peak RSS {held}, above the RSS before the case's first result "
                    "(a dropped result's kept mapping included) / wire size",
                    Figure((peak - case_base) / wire), Figure(rows_share))]


def _recv_header(sock) -> bytearray:  # type: ignore[no-untyped-def]
    header = bytearray(P.HEADER_SIZE)
    _recv_into(sock, memoryview(header))
    return header


def _recv_into(sock, view) -> None:  # type: ignore[no-untyped-def]
    view = memoryview(view)
    got = 0
    while got < len(view):
        k = sock.recv_into(view[got:])
        if k == 0:
            raise ConnectionError("the server closed the connection")
        got += k


def _convert_rows(bench: Bench) -> List[Result]:
    import numpy as np
    import pandas as pd

    n = _convert(bench.quick)
    session = bench.session()
    rows = session.run_query(CONVERT_SQL)[0]
    mixed = session.run_query(MIXED_SQL)[0]
    session.stop()
    record = np.dtype([(name, "<" + kind) for name, kind in
                       (("id", "i8"), ("value", "f8"), ("count", "i4"), ("flag", "u1"))])
    array = np.frombuffer(rows.to_bytes(), dtype=record)
    assert len(array) == n

    def df_anchor() -> None:
        pd.DataFrame(array)

    def to_pandas() -> None:
        rows.to_pandas()

    def tolist_anchor() -> None:
        array.tolist()

    def to_list() -> None:
        rows.to_list()

    m = len(mixed)
    fixed_part = np.frombuffer(mixed.packed_columns(range(4)), dtype=record)
    labels = [row[4] for row in mixed.to_list()]

    def mixed_anchor() -> None:
        df = pd.DataFrame(fixed_part)
        df["label"] = pd.Series(labels, dtype="string")

    def mixed_to_pandas() -> None:
        mixed.to_pandas()

    return [
        Row(f"to_pandas() of {n:,} rows (i64, f64, i32, u8)",
            "pd.DataFrame of the structured array over the packed rows",
            *bench.compare(df_anchor, to_pandas, n)),
        Row(f"to_list() of {n:,} rows (i64, f64, i32, u8)", "ndarray.tolist() of that array",
            *bench.compare(tolist_anchor, to_list, n)),
        Row(f"to_pandas() of {m:,} rows (i64, f64, i32, u8, text?)",
            "pd.DataFrame of the structured array, plus a string Series of the texts",
            *bench.compare(mixed_anchor, mixed_to_pandas, m)),
    ]


CASES = [Case("results.ingest", _prepare_ingest, _ingest),
         Case("results.convert", _prepare_convert, _convert_rows)]
