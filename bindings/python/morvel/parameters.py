"""The live parameters the plug-in reads by name, the unit of each value as
the plug-in reports it (US units), and the metric form of those units."""

from __future__ import annotations

from typing import Callable, NamedTuple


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


def _sensors(form: str) -> str:
    return " ".join(form.format(bank=bank, sensor=sensor) for bank in (1, 2) for sensor in (1, 2, 3, 4))


# The units of a value's numbers, then the words whose values have them. The
# words are the plug-in's mode 01 keywords (the binding's tests hold this list
# against the plug-in's own). An oxygen sensor gives two numbers: volts and
# fuel trim (O2S11-SFT11), or the equivalence ratio and volts or milliamperes
# (the wide-range sensors); a secondary oxygen sensor trim gives one for each
# of its two banks (STSO2FT13: banks 1 and 3).
# fmt: off
_BY_UNITS = (
    ("%",      "LOAD SFT1 LFT1 SFT2 LFT2 TPS EGR_PCT EGR_ERR EVAP_PCT FLI LOAD_ABS TP_R TP_B TP_C "
               "APP_D APP_E APP_F TAC_PCT ALCH_PCT APP_R BAT_PWR"),
    ("°F",     "ECT IAT CATEMP11 CATEMP21 CATEMP12 CATEMP22 AAT EOT"),
    ("psi",    "FUELP FRP FRP_D FRP_A"),
    ("inHg",   "MAP BARO"),
    ("rpm",    "RPM"),
    ("mph",    "MPH"),
    ("°",      "SPK"),
    ("lb/min", "MAF"),
    ("mi",     "MIL_DIST CLR_DIST"),
    ("inH2O",  "EVAP_VP"),
    ("V",      "VPWR"),
    ("min",    "MIL_TIME CLR_TIME"),
    ("",       "OBD WARM_UPS EQ_RAT"),
    ("V,%",    _sensors("O2S{bank}{sensor}-SFT{bank}{sensor}")),
    (",V",     _sensors("O2S{bank}{sensor}-WRV")),
    (",mA",    _sensors("O2S{bank}{sensor}-WRI")),
    ("%,%",    "STSO2FT13 LGSO2FT13 STSO2FT24 LGSO2FT24"),
    (None,     "AIR AUXIN STAT STAT_DC SUP-0101-0120 SUP-0121-0140 SUP-0141-0160"),
)
# fmt: on


def _table() -> dict[str, Parameter]:
    table = {}
    for units, words in _BY_UNITS:
        for word in words.split():
            key = "VS" if word == "MPH" else word
            table[word] = Parameter(word, key, tuple(units.split(",")) if units is not None else (), word != "STAT")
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
