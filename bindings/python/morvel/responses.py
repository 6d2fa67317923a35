"""What a connection's queries give: Responses with their values and units,
the monitor status with named monitors, trouble codes with their texts, the
vehicle's information and its on-board test results."""

from __future__ import annotations

import functools
import re
import time as _time
from typing import NamedTuple

from . import _tables, units
from .command_table import Command

# What the plug-in writes in place of a value when the vehicle side failed.
FAILURE_TEXTS = ("TIMEOUT", "No Client Response", "No Server Response", "Incomplete Response", "Invalid Response")

_NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?")


def value_fields(value: str) -> list[str]:
    """The comma-separated fields of a value without their padding, empty
    fields left out (", 0.450,  0.00," gives "0.450", "0.00")."""
    return [field.strip() for field in value.split(",") if field.strip()]


def describe_code(code: str) -> str:
    """The text of a trouble code as morvel-host gives it: SAE J2012's
    generic description ("Catalyst System Efficiency Below Threshold (Bank
    1)" for P0420), "manufacturer specific" for a code in a maker's range
    (P1xxx, P3000-P33FF, B1/B2, C1/C2, U1/U2), else "" (a generic code the
    table has no text for, or anything that is no code)."""
    if not re.fullmatch(r"[PCBU][0-3][0-9A-F]{3}", code):
        return ""
    text = _tables.CODE_DESCRIPTIONS.get(code)
    if text is not None:
        return text
    system, group = code[0], code[1]
    if system == "P":
        maker = group == "1" or (group == "3" and code[2] in "0123")
    else:
        maker = group in "12"
    return _tables.MANUFACTURER_SPECIFIC if maker else ""


# --- The monitor status ----------------------------------------------------------

MONITOR_NAMES = tuple(
    label[: -len(" complete")] if label.endswith(" complete") else label
    for label, _ in next(fields for _, key, *_, fields in _tables.PIDS if key == "STAT")[_tables.FIRST_MONITOR_FIELD :]
)
"""The readiness monitors in the vehicle's order ("misfire", "fuel system", ...)."""


class Monitor(NamedTuple):
    """A readiness monitor: available (the vehicle has it) and complete (its
    test has run since the codes were cleared)."""

    name: str
    available: bool
    complete: bool

    @property
    def state(self) -> str:
        """"complete", "incomplete" or "not supported", as morvel-host says."""
        return "not supported" if not self.available else "complete" if self.complete else "incomplete"


class MonitorStatus:
    """The monitor status (STAT) of the vehicle: lamp (the warning lamp is on),
    stored_codes (how many are stored) and monitors, each Monitor by name
    ("misfire", "catalyst", ...). Several modules' answers are combined as
    SAE J1979 asks: the lamp on if any module's is, the counts added, a
    monitor available where any module has it and complete only where every
    module that has it says so. MIL and DTC_count are python-OBD's names of
    lamp and stored_codes."""

    def __init__(self, lamp: bool, stored_codes: int, monitors: dict[str, Monitor]) -> None:
        self.lamp = lamp
        self.stored_codes = stored_codes
        self.monitors = monitors

    @property
    def MIL(self) -> bool:  # noqa: N802 (python-OBD's name)
        """The warning lamp is on."""
        return self.lamp

    @property
    def DTC_count(self) -> int:  # noqa: N802 (python-OBD's name)
        """How many codes are stored."""
        return self.stored_codes

    @classmethod
    def from_fields(cls, fields: list[str], first_monitor: int = _tables.FIRST_MONITOR_FIELD) -> MonitorStatus | None:
        """The status of the value's fields, one module after the other
        ("True", "4", "Yes", "No", "N/A", ...), or None when the fields are
        not a monitor status. first_monitor is 0 for the monitors alone (this
        driving cycle's, STAT_DC)."""
        per_module = first_monitor + len(MONITOR_NAMES)
        if not fields or len(fields) % per_module != 0:
            return None
        modules = [fields[at : at + per_module] for at in range(0, len(fields), per_module)]
        lamp = False
        count = 0
        if first_monitor:
            for module in modules:
                if module[0] not in ("True", "False") or not module[1].isdigit():
                    return None
                lamp = lamp or module[0] == "True"
                count += int(module[1])
        monitors = {}
        for i, name in enumerate(MONITOR_NAMES):
            states = [module[first_monitor + i] for module in modules]
            if any(state not in ("Yes", "No", "N/A") for state in states):
                return None
            available = any(state != "N/A" for state in states)
            monitors[name] = Monitor(name, available, available and "No" not in states)
        return cls(lamp, count, monitors)

    def __repr__(self) -> str:
        return f"MonitorStatus(lamp={self.lamp}, stored_codes={self.stored_codes}, monitors={len(self.monitors)})"


# --- Responses ---------------------------------------------------------------------


@functools.total_ordering
class Response:
    """One reading of a command.

    command  the Command read
    value    a pint Quantity when pint is installed ("1103.3 rpm"; .to("km/h")
             converts), else a float; a text for a value in words ("CL", a
             VIN); a MonitorStatus for STAT; a list of keys for the support
             lists; None when the vehicle did not answer (is_null())
    unit     the unit of value as text ("rpm", "°F"; "°C" with metric)
    values   every field of the first module's value, each as value is
    fields   the same by field label ({"O2S11": 0.45 V, "SFT11": 0.0 %})
    text     the plug-in's item value exactly as it came ("1103.3", "TIMEOUT")
    time     when it was read (time.time())
    module   the module it was asked of (0x18), or None for every module

    Responses compare by value with each other, with Quantities and with
    plain numbers (a number is taken in the response's unit): response <
    3000. A null response is equal only to another null response.
    """

    __hash__ = None  # compared by value

    def __init__(
        self,
        command: Command,
        text: str,
        *,
        time: float | None = None,
        module: int | None = None,
        metric: bool = False,
    ) -> None:
        self.command = command
        self.text = text
        self.time = _time.time() if time is None else time
        self.module = module
        self.values: tuple = ()
        self.fields: dict = {}
        self.units: tuple[str, ...] = tuple(field.unit for field in command.fields)
        self.value = None
        self.unit = command.unit
        fields = value_fields(text)
        if len(fields) == 1 and fields[0] in FAILURE_TEXTS or not fields:
            if metric:
                self.unit = units.to_metric(0.0, self.unit)[1]
            return
        if command.layout == "list":
            self.value = [field for field in fields]
            self.values = (self.value,)
            return
        if command.layout in ("monitor status", "monitors this cycle"):
            self.value = MonitorStatus.from_fields(
                fields, _tables.FIRST_MONITOR_FIELD if command.layout == "monitor status" else 0
            )
            if self.value is None:
                self.value = text.strip()
            self.values = (self.value,)
            return
        if command.mode == 9:
            self.value = ", ".join(fields)
            self.values = tuple(fields)
            return
        made = []
        made_units = []
        for i, field in enumerate(command.fields or (None,)):
            if i >= len(fields):
                break
            unit = field.unit if field is not None else ""
            raw = fields[i]
            if _NUMBER.fullmatch(raw):
                number = float(raw)
                if metric:
                    number, unit = units.to_metric(number, unit)
                made.append(units.quantity(number, unit))
            else:
                made.append(raw)
            made_units.append(unit)
        self.values = tuple(made)
        self.units = tuple(made_units)
        self.fields = {field.label: value for field, value in zip(command.fields, made)}
        self.value = made[0] if made else None
        self.unit = made_units[0] if made_units else self.unit

    def is_null(self) -> bool:
        """Whether the vehicle gave no value (TIMEOUT, No Client Response, ...)."""
        return self.value is None

    @property
    def magnitude(self) -> float | None:
        """The number of value without its unit (value itself when it is no number)."""
        return units.magnitude(self.value)

    def __float__(self) -> float:
        number = self.magnitude
        if not isinstance(number, (int, float)):
            raise TypeError(f"{self.command.name} has no number: {self.text!r}")
        return float(number)

    def _operand(self, other):
        if isinstance(other, Response):
            other = other.value
        mine = self.value
        if mine is None or other is None or isinstance(other, bool):
            return None
        if units.is_quantity(mine):
            if units.is_quantity(other):
                return mine, other
            if isinstance(other, (int, float)):
                return mine.magnitude, other
            return None
        if isinstance(mine, float) and isinstance(other, (int, float)):
            return mine, other
        if isinstance(mine, str) and isinstance(other, str):
            return mine, other
        return None

    def __eq__(self, other) -> bool:
        if isinstance(other, Response) and self.is_null() and other.is_null():
            return True
        pair = self._operand(other)
        if pair is None:
            return NotImplemented if not isinstance(other, Response) else False
        return bool(pair[0] == pair[1])

    def __lt__(self, other) -> bool:
        pair = self._operand(other)
        if pair is None:
            return NotImplemented
        return bool(pair[0] < pair[1])

    def __str__(self) -> str:
        if self.value is None:
            return self.text.strip()
        if units.is_quantity(self.value) or not isinstance(self.value, float):
            return str(self.value)
        return f"{self.value} {self.unit}".strip()

    def __repr__(self) -> str:
        where = f", module=0x{self.module:02X}" if self.module is not None else ""
        return f"Response({self.command.name}, value={self.value!r}, text={self.text!r}{where})"


# --- Codes, clears, information, tests ----------------------------------------


class Code(tuple):
    """A trouble code as python-OBD gives one, the pair (code, description),
    with the module it came from besides: .code ("P0420"), .description (the
    host's text, "" when there is none), .module (0x10, or None when the
    codes were read from every module at once)."""

    def __new__(cls, code: str, description: str | None = None, module: int | None = None) -> Code:
        self = super().__new__(cls, (code, describe_code(code) if description is None else description))
        self.module = module
        return self

    @property
    def code(self) -> str:
        """The five characters, "P0420"."""
        return self[0]

    @property
    def description(self) -> str:
        """What it means, as morvel-host says it."""
        return self[1]

    def __eq__(self, other) -> bool:
        if isinstance(other, Code) and self.module != other.module:
            return False
        return tuple.__eq__(self, other)

    def __ne__(self, other) -> bool:
        return not self == other

    def __hash__(self) -> int:
        return tuple.__hash__(self)

    def __reduce__(self):
        return (Code, (self.code, self.description, self.module))

    def __repr__(self) -> str:
        module = f", module=0x{self.module:02X}" if self.module is not None else ""
        return f"Code({self.code!r}, {self.description!r}{module})"


class Cleared:
    """The answer to a clear: cleared (the vehicle confirmed it; also the
    truth value) and text, the plug-in's answer ("True", "False", "No Server
    Response")."""

    def __init__(self, text: str) -> None:
        self.text = text
        self.cleared = text == "True"

    def __bool__(self) -> bool:
        return self.cleared

    def __repr__(self) -> str:
        return f"Cleared({self.cleared}, text={self.text!r})"


class ModuleInfo(NamedTuple):
    """What one module (or, with module None, the vehicle as the plug-in read
    it from every module) reports: its VIN, its calibration identifiers, its
    monitor status, its stored and pending codes. A part the vehicle did not
    answer is None (codes: an empty list means none stored)."""

    module: int | None
    vin: str | None
    calibration_ids: list[str] | None
    status: MonitorStatus | None
    codes: list[Code] | None
    pending_codes: list[Code] | None


class VehicleInfo(NamedTuple):
    """info(): the network ("J1850 VPW"), the port ("COM1"), and what the
    vehicle reports, as a whole (vin, calibration_ids, status, codes,
    pending_codes) and module by module (modules, by address; one entry,
    None, when the plug-in cannot tell the modules apart)."""

    network: str
    port: str
    vin: str | None
    calibration_ids: list[str] | None
    status: MonitorStatus | None
    codes: list[Code] | None
    pending_codes: list[Code] | None
    modules: dict


class TestResult(NamedTuple):
    """One on-board test result. mode 6: a monitor's test ("01-11", TID and
    component), its value and the limit it must keep (maximum or minimum).
    mode 5: an oxygen sensor's test ("01-11", TID and sensor) with its value
    between minimum and maximum, and the unit (V, s, or "" for counts).
    passed as the vehicle's limits say; module where the plug-in names it."""

    mode: int
    test: str
    value: float
    minimum: float | None
    maximum: float | None
    unit: str
    passed: bool
    module: int | None = None


def _module_prefix(field: str, module: int | None) -> tuple[str, int | None]:
    """An entry without its module prefix ("18:01-02 ..."), and the module:
    the prefix's, else the one given."""
    head, colon, rest = field.partition(":")
    if colon and re.fullmatch(r"[0-9A-Fa-f]{2}", head):
        return rest.strip(), int(head, 16)
    return field, module


def read_tests06(fields: list[str], module: int | None) -> list[TestResult]:
    """The entries of a TESTS06 value ("01-11 291 max 1024 pass", or with the
    module first when several list tests, "18:01-02 30 max 20 fail"); an
    entry of another form is passed over."""
    results = []
    for field in fields:
        entry, owner = _module_prefix(field, module)
        parts = entry.split()
        if len(parts) != 5 or parts[2] not in ("max", "min") or parts[4] not in ("pass", "fail"):
            continue
        try:
            value, limit = float(parts[1]), float(parts[3])
        except ValueError:
            continue
        minimum, maximum = (limit, None) if parts[2] == "min" else (None, limit)
        results.append(TestResult(6, parts[0], value, minimum, maximum, "", parts[4] == "pass", owner))
    return results


def read_tests05(fields: list[str], module: int | None) -> list[TestResult]:
    """The entries of a TESTS05 value ("01-01 0.450 0.000 0.000 V pass",
    "0B-01 12 0 30 counts pass"; a module prefix as for TESTS06); an entry
    of another form is passed over."""
    results = []
    for field in fields:
        entry, owner = _module_prefix(field, module)
        parts = entry.split()
        if len(parts) != 6 or parts[5] not in ("pass", "fail"):
            continue
        try:
            value, minimum, maximum = (float(part) for part in parts[1:4])
        except ValueError:
            continue
        results.append(TestResult(5, parts[0], value, minimum, maximum, parts[4], parts[5] == "pass", owner))
    return results
