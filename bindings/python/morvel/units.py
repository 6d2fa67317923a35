"""Values with their units: pint Quantities when pint is installed (Debian's
python3-pint), else plain floats beside a unit text.

The plug-in reports US units ("°F", "mph", "psi", ...). UNITS is pint's
application registry (so that the Quantities mix with the caller's own), or
None without pint; HAVE_PINT says which. PINT_UNITS names each of the
plug-in's unit texts, and its metric forms, in pint's words.
"""

from __future__ import annotations

from .parameters import METRIC

try:
    import pint as _pint
except ImportError:  # the binding works without it: floats and unit texts
    _pint = None

HAVE_PINT = _pint is not None
"""Whether pint is installed: values are then Quantities."""

# Each unit text of the plug-in and of the metric conversions, in pint's words.
# fmt: off
PINT_UNITS = {
    "":       "dimensionless",
    "%":      "percent",
    "°F":     "degF",
    "°C":     "degC",
    "°":      "degree",
    "rpm":    "revolutions_per_minute",
    "mph":    "mile / hour",
    "km/h":   "kilometer / hour",
    "mi":     "mile",
    "km":     "kilometer",
    "psi":    "psi",
    "inHg":   "inch_Hg",
    "kPa":    "kilopascal",
    "lb/min": "pound / minute",
    "g/s":    "gram / second",
    "inH2O":  "inch_H2O_39F",
    "Pa":     "pascal",
    "V":      "volt",
    "mA":     "milliampere",
    "min":    "minute",
}
# fmt: on

if HAVE_PINT:
    UNITS = _pint.get_application_registry()
    """pint's application registry, which the values' units come from."""
    try:
        UNITS.Unit("percent")
    except _pint.errors.UndefinedUnitError:
        # Older pint has no percent; a hundredth, as later versions define it.
        UNITS.define("percent = 0.01")
    Quantity = UNITS.Quantity
else:
    UNITS = None
    Quantity = None


def quantity(number: float, unit: str):
    """number in unit (one of the plug-in's unit texts) as a Quantity, or
    the float itself without pint."""
    if not HAVE_PINT:
        return number
    return UNITS.Quantity(number, PINT_UNITS.get(unit, unit or "dimensionless"))


def to_metric(number: float, unit: str) -> tuple[float, str]:
    """number and unit converted to the metric unit the binding uses for it
    ("°F" to "°C", "mph" to "km/h", ...); other units as they are."""
    if unit in METRIC:
        metric, convert = METRIC[unit]
        return convert(number), metric
    return number, unit


def magnitude(value) -> float:
    """The number of a value: a Quantity's magnitude, or the float."""
    return value.magnitude if HAVE_PINT and isinstance(value, UNITS.Quantity) else value


def is_quantity(value) -> bool:
    """Whether value is a pint Quantity."""
    return HAVE_PINT and isinstance(value, UNITS.Quantity)
