"""Parameters as SQL literals: the protocol has no bound parameters, so the
`pyformat` placeholders (`%s`, `%(name)s`) are replaced by literals on the
client. Literals are written so that no value can change the statement's
structure: strings have every quote doubled, and negative numbers are
parenthesised so that `1-%s` never becomes the comment `1--1`."""

from __future__ import annotations

import decimal
import functools
import math
from collections.abc import Mapping, Sequence
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

from ._errors import ProgrammingError

Parameters = Union[Sequence[Any], Mapping[str, Any]]


def _negative_in_parentheses(text: str) -> str:
    return f"({text})" if text.startswith("-") else text


def _render_bool(value: bool) -> str:
    return "TRUE" if value else "FALSE"


def _render_int(value: int) -> str:
    return _negative_in_parentheses(int.__repr__(value))


def _render_float(value: float) -> str:
    if not math.isfinite(value):
        raise ProgrammingError(f"a float parameter must be finite, not {value!r}")
    return _negative_in_parentheses(float.__repr__(value))


def _render_decimal(value: decimal.Decimal) -> str:
    if not value.is_finite():
        raise ProgrammingError(f"a Decimal parameter must be finite, not {value}")
    return _negative_in_parentheses(format(value, "f"))


def _render_str(value: str) -> str:
    if "\0" in value:
        raise ProgrammingError("a str parameter cannot hold a NUL character")
    if not value.isascii():
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise ProgrammingError("a str parameter must be valid Unicode (it holds a lone surrogate)") from None
    return "'" + value.replace("'", "''") + "'"


def _render_bytes(value: Union[bytes, bytearray, memoryview]) -> str:
    return "X'" + value.hex() + "'"


def _render_sequence(value: Union[tuple[Any, ...], List[Any]]) -> str:
    if not value:
        raise ProgrammingError("an empty tuple or list cannot be rendered: SQL has no empty list")
    return "(" + ", ".join(render_literal(item) for item in value) + ")"


# Checked in order: bool before int, since bool is an int.
_RULES: Tuple[Tuple[Union[type, Tuple[type, ...]], Callable[[Any], str]], ...] = (
    (bool, _render_bool),
    (int, _render_int),
    (float, _render_float),
    (decimal.Decimal, _render_decimal),
    (str, _render_str),
    ((bytes, bytearray, memoryview), _render_bytes),
    ((tuple, list), _render_sequence),
)


def render_literal(value: Any) -> str:
    """The SQL literal of one parameter value."""
    if value is None:
        return "NULL"
    for types, render in _RULES:
        if isinstance(value, types):
            return render(value)
    raise ProgrammingError(f"parameters of type {type(value).__qualname__} are not supported")


# A parsed operation: the text pieces around the placeholders, and what each
# placeholder takes (an index for `%s`, a name for `%(name)s`).
Template = Tuple[Tuple[str, ...], Tuple[Union[int, str], ...]]


def _skip_quoted(text: str, start: int, quote: str) -> int:
    """The end of the literal or quoted identifier opened at `start`; a doubled
    quote stays inside. An unterminated one runs to the end."""
    i = start + 1
    while True:
        i = text.find(quote, i)
        if i < 0:
            return len(text)
        if text.startswith(quote, i + 1):
            i += 2
            continue
        return i + 1


def _skipped_end(text: str, i: int) -> int:
    """If a literal, quoted identifier or comment starts at `i`, its end;
    else `i`."""
    ch = text[i]
    if ch in "'\"`":
        return _skip_quoted(text, i, ch)
    if ch == "[":  # a name in brackets ends at the first ']'
        end = text.find("]", i + 1)
        return len(text) if end < 0 else end + 1
    if text.startswith("--", i):
        end = text.find("\n", i)
        return len(text) if end < 0 else end + 1
    if text.startswith("/*", i):
        end = text.find("*/", i + 2)
        return len(text) if end < 0 else end + 2
    return i


@functools.lru_cache(maxsize=256)
def parse_operation(operation: str) -> Template:
    """Splits an operation at its placeholders. Outside literals, quoted
    identifiers and comments `%%` is `%`, and any other `%` must start a
    placeholder; inside them only `%%` is read (as `%`)."""
    pieces: List[str] = []
    slots: List[Union[int, str]] = []
    current: List[str] = []
    positional = 0
    i = 0
    n = len(operation)
    while i < n:
        ch = operation[i]
        end = _skipped_end(operation, i)
        if end > i:
            current.append(operation[i:end].replace("%%", "%"))
            i = end
            continue
        if ch != "%":
            current.append(ch)
            i += 1
            continue
        nxt = operation[i + 1:i + 2]
        if nxt == "%":
            current.append("%")
            i += 2
            continue
        if nxt == "s":
            slot: Union[int, str] = positional
            positional += 1
            i += 2
        elif nxt == "(":
            close = operation.find(")s", i + 2)
            if close < 0:
                raise ProgrammingError(f"malformed placeholder at position {i}: expected %(name)s")
            slot = operation[i + 2:close]
            i = close + 2
        else:
            raise ProgrammingError(
                f"unsupported placeholder {operation[i:i + 2]!r} at position {i}: use %s or %(name)s, "
                "and %% for a literal %")
        pieces.append("".join(current))
        current = []
        slots.append(slot)
    pieces.append("".join(current))
    if positional and len(slots) > positional:
        raise ProgrammingError("an operation cannot mix %s and %(name)s placeholders")
    return tuple(pieces), tuple(slots)


def bind(operation: str, parameters: Optional[Parameters]) -> str:
    """The text to send: the operation as written without parameters, else
    its placeholders replaced by the parameters' literals."""
    if not isinstance(operation, str):
        raise ProgrammingError(f"the operation must be a str, not {type(operation).__qualname__}")
    if parameters is None:
        return operation
    pieces, slots = parse_operation(operation)
    if isinstance(parameters, Mapping):
        literals = _named_literals(slots, parameters)
    elif isinstance(parameters, Sequence) and not isinstance(parameters, (str, bytes, bytearray)):
        literals = _positional_literals(slots, parameters)
    else:
        raise ProgrammingError(
            f"parameters must be a sequence or a mapping, not {type(parameters).__qualname__}")
    out = [pieces[0]]
    for literal, piece in zip(literals, pieces[1:]):
        out.append(literal)
        out.append(piece)
    return "".join(out)


def _positional_literals(slots: Tuple[Union[int, str], ...], parameters: Sequence[Any]) -> List[str]:
    if any(isinstance(slot, str) for slot in slots):
        raise ProgrammingError("the operation has %(name)s placeholders: pass the parameters as a mapping")
    if len(parameters) != len(slots):
        raise ProgrammingError(
            f"the operation has {len(slots)} placeholders but {len(parameters)} parameters were given")
    return [render_literal(value) for value in parameters]


def _named_literals(slots: Tuple[Union[int, str], ...], parameters: Mapping[str, Any]) -> List[str]:
    names = [slot for slot in slots if isinstance(slot, str)]
    if len(names) != len(slots):
        raise ProgrammingError("the operation has %s placeholders: pass the parameters as a sequence")
    rendered: Dict[str, str] = {}
    for name in names:
        if name not in rendered:
            if name not in parameters:
                raise ProgrammingError(f"no parameter named {name!r} was given")
            rendered[name] = render_literal(parameters[name])
    unused = [name for name in parameters if name not in rendered]
    if unused:
        raise ProgrammingError(f"parameters not used by the operation: {', '.join(map(repr, unused))}")
    return [rendered[name] for name in names]
