"""Reading the plug-in's replies: items KEY=value, each ended by "|"."""

from __future__ import annotations

import re
from typing import NamedTuple


class Item(NamedTuple):
    """One reply item. A reading's key is the parameter's reply key, which is
    not always the word it was requested by (MPH is reported as VS)."""

    key: str
    value: str


class Reply(NamedTuple):
    """What one request brought: the items, the status OMGetData returned,
    and the reply text as it stood."""

    items: list[Item]
    status: int
    text: str


class Codes(NamedTuple):
    """The emission trouble codes: stored (confirmed) and pending, five
    characters each ("P0143"). notes holds, by kind, what the vehicle side
    reported instead of codes ({"pending": "No Codes"} when no module
    answered the pending-code read)."""

    stored: list[str]
    pending: list[str]
    notes: dict[str, str]


# SAE J2012: system letter, a digit 0 to 3, three hexadecimal digits.
_CODE = re.compile(r"[PCBU][0-3][0-9A-F]{3}")
# The packet adapter pads each module's answer to three codes with this.
_NO_CODE = "00000"


def split_items(text: str) -> list[Item]:
    """The items of a reply text. A failed transaction leaves its key
    without the closing "|"; that too is an item."""
    items = []
    for piece in text.split("|"):
        if piece:
            key, _, value = piece.partition("=")
            items.append(Item(key, value))
    return items


def split_codes(value: str) -> tuple[list[str], str]:
    """The codes of a generic read's value (",P0143,P0300,|" without the key)
    and whatever else it holds ("No Codes", "No Server Response"), joined."""
    codes = []
    others = []
    for field in value.split(","):
        field = field.strip()
        if not field or field == _NO_CODE:
            continue
        if _CODE.fullmatch(field):
            codes.append(field)
        else:
            others.append(field)
    return codes, ", ".join(others)
