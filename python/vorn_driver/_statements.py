"""The texts a cursor sends: the operation with its parameters bound, and
checked here for what the native module refuses (text that is not valid
Unicode, more than `MAX_QUERY_BYTES` of UTF-8), so that the error is a
`ProgrammingError` and a batch is refused whole before any of it is sent."""

from __future__ import annotations

from collections.abc import Iterable
from typing import List, Optional

from ._errors import ProgrammingError
from ._params import Parameters, bind

# The longest query text the native module sends, in bytes of UTF-8.
MAX_QUERY_BYTES = 1 << 20


def _utf8_size(text: str) -> int:
    if text.isascii():
        return len(text)
    try:
        return len(text.encode("utf-8"))
    except UnicodeEncodeError:
        pass  # raised below, so that the error holding the whole text is not its context
    raise ProgrammingError("the operation must be valid Unicode (it holds a lone surrogate)")


def statement(operation: str, parameters: Optional[Parameters]) -> str:
    """The text `execute` sends."""
    text = bind(operation, parameters)
    size = _utf8_size(text)
    if size > MAX_QUERY_BYTES:
        raise ProgrammingError(f"SQL query too long: {size}")
    return text


def statements(operation: str, seq_of_parameters: Iterable[Parameters]) -> List[str]:
    """The texts `executemany` sends, every one checked before any is sent;
    an error names the index of the parameters that made it."""
    texts = []
    for index, parameters in enumerate(seq_of_parameters):
        try:
            texts.append(statement(operation, parameters))
        except ProgrammingError as err:
            raise ProgrammingError(f"parameters at index {index}: {err}") from None
    return texts
