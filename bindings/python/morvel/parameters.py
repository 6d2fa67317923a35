"""The live parameters the plug-in reads by name, the unit of each value as
the plug-in reports it (US units), and the metric form of those units."""

from __future__ import annotations

from typing import Callable, NamedTuple

from . import _tables


class Parameter(NamedTuple):
    """A live parameter: the word it is requested by ("MPH"), the key its
    reply carries ("VS"), the unit of each number of its value as the plug-in
    reports it (("mph",); "" for a number without a unit, () for a value in
    words) and whether it can be streamed (all but STAT, read once only)."""

    word: str
    key: str
    units: tuple[str, ...]
    streams: bool = True

    @property
    def unit(self) -> str:
        """The unit of the first number ("" when there is none)."""
        return self.units[0] if self.units else ""


def _table() -> dict[str, Parameter]:
    """Every PID the plug-in reads once by a keyword of its own, in PID order,
    from the PID table the plug-in and the host are built from (morvel._tables).
    An oxygen sensor gives two numbers: volts and fuel trim (O2S11-SFT11), or
    the equivalence ratio and volts or milliamperes (the wide-range sensors); a
    secondary oxygen sensor trim gives one for each of its two banks
    (STSO2FT13: banks 1 and 3). The fuel system status, streamed alone
    ("STAT=set"), and the PIDs the plug-in only lists are not here."""
    table = {}
    for _pid, key, word, once, repeated, _layout, _desc, fields in _tables.PIDS:
        if once is None:
            continue
        units = () if key in _tables.TEXT_VALUES else tuple(unit for _label, unit in fields)
        table[word] = Parameter(word, key, units, repeated is not None)
    return table


PARAMETERS: dict[str, Parameter] = _table()
"""The live parameters by request word."""

_BY_KEY = {parameter.key: parameter for parameter in PARAMETERS.values()}


def find(name: str) -> Parameter | None:
    """The parameter of a request word or reply key ("MPH" or "VS"); a
    freeze frame key ("FF-RPM") gives the live parameter's."""
    if name.startswith("FF-"):
        name = name[len("FF-") :]
    return PARAMETERS.get(name) or _BY_KEY.get(name)


def word_of(name: str) -> str:
    """The request word of a parameter named by its word or its reply key
    ("VS" gives "MPH"); any other name as it is."""
    if name in PARAMETERS:
        return name
    parameter = _BY_KEY.get(name)
    return parameter.word if parameter is not None else name


# The metric unit of each US unit the plug-in reports, and the conversion.
METRIC: dict[str, tuple[str, Callable[[float], float]]] = {
    "°F": ("°C", lambda f: (f - 32.0) * 5.0 / 9.0),
    "mph": ("km/h", lambda mph: mph * 1.609344),
    "mi": ("km", lambda mi: mi * 1.609344),
    "psi": ("kPa", lambda psi: psi * 6.894757),
    "inHg": ("kPa", lambda inhg: inhg * 3.386389),
    "lb/min": ("g/s", lambda lb: lb * 453.59237 / 60.0),
    "inH2O": ("Pa", lambda inh2o: inh2o * 249.08891),
}
