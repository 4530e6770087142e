"""Just enough SQL reading to split a query text into statements, find the
record name of a result and trace simple result columns back to the table
columns they come from (whose declared types may be column types)."""

from __future__ import annotations

import re
import sqlite3
from dataclasses import dataclass, field
from typing import List, Optional, Tuple


def split_statements(sql: str) -> List[str]:
    """Statements in order; SQLite decides where each one is complete, so
    semicolons inside literals, comments and trigger bodies stay put."""
    out: List[str] = []
    start = 0
    pos = sql.find(";")
    while pos != -1:
        piece = sql[start:pos + 1]
        if sqlite3.complete_statement(piece):
            out.append(piece)
            start = pos + 1
        pos = sql.find(";", pos + 1)
    out.append(sql[start:])
    return [s for s in out if _has_code(s)]


def _has_code(stmt: str) -> bool:
    return any(tok.kind != "op" or tok.text != ";" for tok in tokenize(stmt))


@dataclass
class Token:
    kind: str  # "word" (bare identifier or keyword), "name" (quoted identifier), "str", "num", "op"
    text: str  # identifier text without quotes; keywords lowercased in `key`

    @property
    def key(self) -> str:
        return self.text.lower() if self.kind == "word" else ""


_TOKEN = re.compile(
    r"""
    (?P<ws>\s+|--[^\n]*(?:\n|$)|/\*.*?(?:\*/|$))
  | (?P<str>'(?:[^']|'')*'?)
  | (?P<blob>[xX]'[^']*'?)
  | (?P<dq>"(?:[^"]|"")*"?)
  | (?P<bq>`(?:[^`]|``)*`?)
  | (?P<br>\[[^\]]*\]?)
  | (?P<num>\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)
  | (?P<word>[A-Za-z_\x80-\U0010ffff][A-Za-z0-9_$\x80-\U0010ffff]*)
  | (?P<op>\|\||<<|>>|<=|>=|==|!=|<>|->>|->|.)
    """,
    re.VERBOSE | re.DOTALL,
)


def tokenize(sql: str) -> List[Token]:
    out: List[Token] = []
    for m in _TOKEN.finditer(sql):
        kind = m.lastgroup
        text = m.group()
        if kind == "ws":
            continue
        if kind == "dq":
            out.append(Token("name", text[1:-1].replace('""', '"')))
        elif kind == "bq":
            out.append(Token("name", text[1:-1].replace("``", "`")))
        elif kind == "br":
            out.append(Token("name", text[1:-1]))
        elif kind in ("str", "blob"):
            out.append(Token("str", text))
        else:
            out.append(Token(kind or "op", text))
    return out


_CLAUSE = {"where", "group", "having", "window", "order", "limit"}
_COMPOUND = {"union", "intersect", "except"}
_JOIN_WORDS = {"join", "natural", "left", "right", "full", "inner", "cross", "outer"}
_NOT_ALIAS = _JOIN_WORDS | _CLAUSE | _COMPOUND | {"on", "using", "indexed", "not"}


@dataclass
class Source:
    schema: Optional[str]
    table: Optional[str]  # None for a subquery or table function
    alias: Optional[str]


@dataclass
class SelectShape:
    record: str = "result"
    sources: List[Source] = field(default_factory=list)
    items: List[List[Token]] = field(default_factory=list)  # result column expressions
    traceable: bool = False


def _top_level(tokens: List[Token]) -> List[Tuple[int, Token]]:
    depth = 0
    out = []
    for i, tok in enumerate(tokens):
        if tok.kind == "op" and tok.text == "(":
            depth += 1
        elif tok.kind == "op" and tok.text == ")":
            depth -= 1
        elif depth == 0:
            out.append((i, tok))
    return out


def _split_commas(tokens: List[Token]) -> List[List[Token]]:
    parts: List[List[Token]] = [[]]
    depth = 0
    for tok in tokens:
        if tok.kind == "op" and tok.text == "(":
            depth += 1
        elif tok.kind == "op" and tok.text == ")":
            depth -= 1
        if depth == 0 and tok.kind == "op" and tok.text == ",":
            parts.append([])
        else:
            parts[-1].append(tok)
    return parts


def _skip_parens(tokens: List[Token], i: int) -> int:
    """Index just past the parenthesised group that starts at tokens[i]."""
    depth = 0
    while i < len(tokens):
        if tokens[i].kind == "op" and tokens[i].text == "(":
            depth += 1
        elif tokens[i].kind == "op" and tokens[i].text == ")":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def _is_ident(tok: Token) -> bool:
    return tok.kind == "name" or (tok.kind == "word" and tok.key not in _NOT_ALIAS)


def _parse_sources(tokens: List[Token]) -> Tuple[List[Source], bool]:
    """The FROM list; the flag tells whether it is one plain table."""
    sources: List[Source] = []
    joins = 0
    i = 0
    n = len(tokens)
    while i < n:
        tok = tokens[i]
        if tok.kind == "op" and tok.text == "(":
            sources.append(Source(None, None, None))
            i = _skip_parens(tokens, i)  # the subquery
            alias = None
        elif _is_ident(tok):
            schema: Optional[str] = None
            table: Optional[str] = tok.text
            i += 1
            if i + 1 < n and tokens[i].text == "." and tokens[i].kind == "op" and _is_ident(tokens[i + 1]):
                schema, table = table, tokens[i + 1].text
                i += 2
            if i < n and tokens[i].kind == "op" and tokens[i].text == "(":
                table = None  # table-valued function
                i = _skip_parens(tokens, i)
            sources.append(Source(schema, table, None))
            alias = None
        else:
            return sources, False
        if i < n and tokens[i].key == "as":
            i += 1
        if i < n and _is_ident(tokens[i]):
            alias = tokens[i].text
            i += 1
        sources[-1].alias = alias
        # skip ON/USING/INDEXED BY up to the next separator
        depth = 0
        while i < n:
            t = tokens[i]
            if t.kind == "op" and t.text == "(":
                depth += 1
            elif t.kind == "op" and t.text == ")":
                depth -= 1
            elif depth == 0 and ((t.kind == "op" and t.text == ",") or t.key in _JOIN_WORDS):
                break
            i += 1
        while i < n and ((tokens[i].kind == "op" and tokens[i].text == ",") or tokens[i].key in _JOIN_WORDS):
            joins += 1
            i += 1
    plain = len(sources) == 1 and joins == 0 and sources[0].table is not None
    return sources, plain


def select_shape(stmt: str) -> SelectShape:
    tokens = tokenize(stmt)
    while tokens and tokens[-1].kind == "op" and tokens[-1].text == ";":
        tokens.pop()
    shape = SelectShape()
    if not tokens or tokens[0].key != "select":
        return shape
    top = _top_level(tokens)
    if any(tok.key in _COMPOUND for _, tok in top):
        return shape
    from_at = next((i for i, tok in top if tok.key == "from"), None)
    end = len(tokens)
    if from_at is not None:
        end_at = next((i for i, tok in top if i > from_at and tok.key in _CLAUSE), None)
        from_end = end_at if end_at is not None else len(tokens)
        shape.sources, plain = _parse_sources(tokens[from_at + 1:from_end])
        if plain:
            shape.record = shape.sources[0].table or "result"
        end = from_at
    first = 1
    while first < end and tokens[first].key in ("distinct", "all"):
        first += 1
    shape.items = _split_commas(tokens[first:end])
    shape.traceable = all(s.table is not None for s in shape.sources)
    return shape


def trace_columns(con: sqlite3.Connection, shape: SelectShape, count: int) -> List[Optional[str]]:
    """Declared type of each result column that is a plain column reference
    (or part of a `*`), None elsewhere.  Any doubt gives None."""
    unknown: List[Optional[str]] = [None] * count
    if not shape.traceable or not shape.sources:
        return unknown
    table_cols: List[List[Tuple[str, str]]] = []
    for src in shape.sources:
        try:
            prefix = f'"{src.schema.replace(chr(34), chr(34) * 2)}".' if src.schema else ""
            quoted = src.table.replace('"', '""')  # type: ignore[union-attr]
            rows = con.execute(f'PRAGMA {prefix}table_info("{quoted}")').fetchall()
        except sqlite3.Error:
            return unknown
        if not rows:
            return unknown
        table_cols.append([(r[1], r[2] or "") for r in rows])

    def names_of(src: Source) -> List[str]:
        return [n.lower() for n in ((src.alias or src.table or ""),)]

    out: List[Optional[str]] = []
    for item in shape.items:
        if len(item) == 1 and item[0].text == "*" and item[0].kind == "op":
            for cols in table_cols:
                out += [decl for _, decl in cols]
            continue
        if len(item) == 3 and item[1].text == "." and item[2].text == "*" and item[2].kind == "op":
            hits = [k for k, s in enumerate(shape.sources) if item[0].text.lower() in names_of(s)]
            if len(hits) != 1:
                return unknown
            out += [decl for _, decl in table_cols[hits[0]]]
            continue
        # drop a trailing alias: `expr AS name` or `expr name`
        expr = item
        if len(expr) >= 3 and expr[-2].key == "as":
            expr = expr[:-2]
        elif len(expr) == 2 and _is_ident(expr[1]):
            expr = expr[:1]
        elif len(expr) == 4 and expr[1].text == "." and _is_ident(expr[3]):
            expr = expr[:3]
        decl: Optional[str] = None
        if len(expr) == 1 and _is_ident(expr[0]):
            found = [d for cols in table_cols for c, d in cols if c.lower() == expr[0].text.lower()]
            decl = found[0] if len(found) == 1 else None
        elif len(expr) == 3 and expr[1].text == "." and _is_ident(expr[0]) and _is_ident(expr[2]):
            srcs = [k for k, s in enumerate(shape.sources) if expr[0].text.lower() in names_of(s)]
            if len(srcs) == 1:
                found = [d for c, d in table_cols[srcs[0]] if c.lower() == expr[2].text.lower()]
                decl = found[0] if len(found) == 1 else None
        out.append(decl)
    return out if len(out) == count else unknown
