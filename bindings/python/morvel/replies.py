"""Reading the plug-in's replies: items KEY=value, each ended by "|"."""

from __future__ import annotations

import re
from typing import NamedTuple

from .parameters import METRIC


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


class Reading(str):
    """One reading of a live parameter. As a string it is the value without
    its padding, as read() has always returned it ("1103.0"); besides:

    key     the reply key ("RPM"; "VS" for MPH)
    text    the value exactly as the plug-in wrote it ("1103.0", "     0")
    value   the first number of the value as a float, or None when the value
            is not a number: a failure text ("TIMEOUT", "No Client
            Response", ...) or a value in words ("ON UP")
    unit    the unit of value ("rpm", "°F"; "°C" in metric; "" for none)
    values  every number of the value: an oxygen sensor gives two, and the
            packet adapter one set per module that answered
    units   the unit of each of values
    """

    key: str
    text: str
    value: float | None
    unit: str
    values: tuple[float, ...]
    units: tuple[str, ...]

    def __new__(cls, key: str, text: str, units: tuple[str, ...] = (), metric: bool = False) -> Reading:
        self = super().__new__(cls, text.strip())
        self.key = key
        self.text = text
        numbers = _numbers(text)
        number_units = [units[i % len(units)] if units else "" for i in range(len(numbers))]
        if metric:
            for i, unit in enumerate(number_units):
                if unit in METRIC:
                    number_units[i], convert = METRIC[unit]
                    numbers[i] = convert(numbers[i])
        self.values = tuple(numbers)
        self.units = tuple(number_units)
        self.value = numbers[0] if numbers else None
        first = units[0] if units else ""
        self.unit = number_units[0] if numbers else (METRIC[first][0] if metric and first in METRIC else first)
        return self

    def __repr__(self) -> str:
        return f"Reading(key={self.key!r}, value={self.value!r}, unit={self.unit!r}, text={self.text!r})"

    def __reduce__(self):
        return (_reading, (self.key, self.text, self.units, self.value, self.unit, self.values))


def _reading(key, text, units, value, unit, values) -> Reading:
    reading = Reading(key, text)
    reading.units, reading.value, reading.unit, reading.values = units, value, unit, values
    return reading


def _numbers(text: str) -> list[float]:
    """The numbers of a value (" 0.450,  0.00," gives two), or none when any
    field of it is not a number."""
    fields = [field.strip() for field in text.split(",")]
    numbers = []
    for field in fields:
        if not field:
            continue
        if not _NUMBER.fullmatch(field):
            return []
        numbers.append(float(field))
    return numbers


_NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?")
