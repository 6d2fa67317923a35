"""One Command per mode 01 PID, made from the PID table the plug-in and the
host read (morvel/_tables.py is written from it), with python-OBD's names
where it has one, and the vehicle information of mode 09.

    import morvel
    morvel.commands.RPM                 # Command('RPM', pid 0x0C, key 'RPM', unit 'rpm')
    morvel.commands.COOLANT_TEMP.key    # 'ECT', as the plug-in and morvel-host call it
    morvel.commands.ECT is morvel.commands.COOLANT_TEMP
    morvel.commands.find("o2s11")       # by any name, in any letter case
    [c.name for c in morvel.commands if c.readable]

A command is found by python-OBD's name (SPEED), the plug-in's reply key
(VS), the word the host takes (MPH) and, for an oxygen sensor, the sensor
alone (O2S11 for O2S11-SFT11), in any letter case: what morvel-host's watch
takes, and python-OBD's names besides.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import NamedTuple

from . import _tables

# python-OBD's name of each mode 01 PID it names, by PID; the rest keep the
# plug-in's key as their name.
# fmt: off
PYTHON_OBD_NAMES = {
    0x00: "PIDS_A",                   0x01: "STATUS",                  0x02: "FREEZE_DTC",
    0x03: "FUEL_STATUS",              0x04: "ENGINE_LOAD",             0x05: "COOLANT_TEMP",
    0x06: "SHORT_FUEL_TRIM_1",        0x07: "LONG_FUEL_TRIM_1",        0x08: "SHORT_FUEL_TRIM_2",
    0x09: "LONG_FUEL_TRIM_2",         0x0A: "FUEL_PRESSURE",           0x0B: "INTAKE_PRESSURE",
    0x0C: "RPM",                      0x0D: "SPEED",                   0x0E: "TIMING_ADVANCE",
    0x0F: "INTAKE_TEMP",              0x10: "MAF",                     0x11: "THROTTLE_POS",
    0x12: "AIR_STATUS",               0x13: "O2_SENSORS",              0x14: "O2_B1S1",
    0x15: "O2_B1S2",                  0x16: "O2_B1S3",                 0x17: "O2_B1S4",
    0x18: "O2_B2S1",                  0x19: "O2_B2S2",                 0x1A: "O2_B2S3",
    0x1B: "O2_B2S4",                  0x1C: "OBD_COMPLIANCE",          0x1D: "O2_SENSORS_ALT",
    0x1E: "AUX_INPUT_STATUS",         0x1F: "RUN_TIME",                0x20: "PIDS_B",
    0x21: "DISTANCE_W_MIL",           0x22: "FUEL_RAIL_PRESSURE_VAC",  0x23: "FUEL_RAIL_PRESSURE_DIRECT",
    0x24: "O2_S1_WR_VOLTAGE",         0x25: "O2_S2_WR_VOLTAGE",        0x26: "O2_S3_WR_VOLTAGE",
    0x27: "O2_S4_WR_VOLTAGE",         0x28: "O2_S5_WR_VOLTAGE",        0x29: "O2_S6_WR_VOLTAGE",
    0x2A: "O2_S7_WR_VOLTAGE",         0x2B: "O2_S8_WR_VOLTAGE",        0x2C: "COMMANDED_EGR",
    0x2D: "EGR_ERROR",                0x2E: "EVAPORATIVE_PURGE",       0x2F: "FUEL_LEVEL",
    0x30: "WARMUPS_SINCE_DTC_CLEAR",  0x31: "DISTANCE_SINCE_DTC_CLEAR", 0x32: "EVAP_VAPOR_PRESSURE",
    0x33: "BAROMETRIC_PRESSURE",      0x34: "O2_S1_WR_CURRENT",        0x35: "O2_S2_WR_CURRENT",
    0x36: "O2_S3_WR_CURRENT",         0x37: "O2_S4_WR_CURRENT",        0x38: "O2_S5_WR_CURRENT",
    0x39: "O2_S6_WR_CURRENT",         0x3A: "O2_S7_WR_CURRENT",        0x3B: "O2_S8_WR_CURRENT",
    0x3C: "CATALYST_TEMP_B1S1",       0x3D: "CATALYST_TEMP_B2S1",      0x3E: "CATALYST_TEMP_B1S2",
    0x3F: "CATALYST_TEMP_B2S2",       0x40: "PIDS_C",                  0x41: "STATUS_DRIVE_CYCLE",
    0x42: "CONTROL_MODULE_VOLTAGE",   0x43: "ABSOLUTE_LOAD",           0x44: "COMMANDED_EQUIV_RATIO",
    0x45: "RELATIVE_THROTTLE_POS",    0x46: "AMBIANT_AIR_TEMP",        0x47: "THROTTLE_POS_B",
    0x48: "THROTTLE_POS_C",           0x49: "ACCELERATOR_POS_D",       0x4A: "ACCELERATOR_POS_E",
    0x4B: "ACCELERATOR_POS_F",        0x4C: "THROTTLE_ACTUATOR",       0x4D: "RUN_TIME_MIL",
    0x4E: "TIME_SINCE_DTC_CLEARED",   0x50: "MAX_MAF",                 0x51: "FUEL_TYPE",
    0x52: "ETHANOL_PERCENT",          0x53: "EVAP_VAPOR_PRESSURE_ABS", 0x54: "EVAP_VAPOR_PRESSURE_ALT",
    0x55: "SHORT_O2_TRIM_B1",         0x56: "LONG_O2_TRIM_B1",         0x57: "SHORT_O2_TRIM_B2",
    0x58: "LONG_O2_TRIM_B2",          0x59: "FUEL_RAIL_PRESSURE_ABS",  0x5A: "RELATIVE_ACCEL_POS",
    0x5B: "HYBRID_BATTERY_REMAINING", 0x5C: "OIL_TEMP",                0x5D: "FUEL_INJECT_TIMING",
    0x5E: "FUEL_RATE",
}
# fmt: on


class Field(NamedTuple):
    """One field of a module's value: its label ("O2S11", "misfire
    complete") and the unit the plug-in reports it in ("V"; "" for none)."""

    label: str
    unit: str


class Command(NamedTuple):
    """What can be asked of the vehicle: a mode 01 PID or a vehicle
    information item.

    name      python-OBD's name where it has one ("COOLANT_TEMP"), else the key
    key       the plug-in's reply key ("ECT"; "VS" for the vehicle speed)
    word      the word the host takes ("MPH"), or None for a PID only listed
    pid       the mode 01 PID, or None for vehicle information (mode 09)
    desc      what it is ("coolant temperature")
    fields    the fields of one module's value, each with its unit
    layout    how a value is laid out ("one", "oxygen sensor", "list", ...)
    once      the request that reads it once ("ECT=get"), or None
    repeated  the request that streams it ("ECT=stream"), or None
    mode      1, or 9 for vehicle information

    readable says whether query() reads it: a PID the plug-in only lists
    (FREEZE_DTC, O2_SENSORS, MAX_MAF, ...) is not.
    """

    name: str
    key: str
    word: str | None
    pid: int | None
    desc: str
    fields: tuple[Field, ...]
    layout: str
    once: str | None
    repeated: str | None
    mode: int = 1

    @property
    def unit(self) -> str:
        """The unit of the first field ("rpm"; "" for none)."""
        return self.fields[0].unit if self.fields else ""

    @property
    def readable(self) -> bool:
        """Whether query() reads it."""
        return self.once is not None or self.repeated is not None

    @property
    def request(self) -> str | None:
        """The request that reads it once: the once keyword, or the repeated
        one with interval 0 (the fuel system status, "STAT=set|0")."""
        if self.once is not None:
            return self.once
        return f"{self.repeated}|0" if self.repeated is not None else None

    @property
    def names(self) -> tuple[str, ...]:
        """Every name it is found by."""
        names = [self.name, self.key]
        if self.word is not None:
            names.append(self.word)
            if "-SFT" in self.word:
                names.append(self.word.split("-SFT")[0])
        return tuple(dict.fromkeys(names))

    def __repr__(self) -> str:
        pid = f"pid 0x{self.pid:02X}" if self.pid is not None else f"mode {self.mode:02d}"
        return f"Command({self.name!r}, {pid}, key {self.key!r}, unit {self.unit!r})"


def _mode01() -> list[Command]:
    made = []
    for pid, key, word, once, repeated, layout, desc, fields in _tables.PIDS:
        made.append(
            Command(
                PYTHON_OBD_NAMES.get(pid, key),
                key,
                word,
                pid,
                desc,
                tuple(Field(*field) for field in fields),
                layout,
                once,
                repeated,
            )
        )
    return made


# Vehicle information (mode 09): python-OBD's names, the plug-in's keys.
_MODE09 = [
    Command("VIN", "VIN", "VIN", None, "vehicle identification number", (Field("VIN", ""),), "text", "VIN=get", None, 9),
    Command(
        "CALIBRATION_ID",
        "CALID",
        "CALID",
        None,
        "calibration identifiers",
        (Field("CALID", ""),),
        "text",
        "CALID=get",
        None,
        9,
    ),
    Command(
        "CVN",
        "CVN",
        "CVN",
        None,
        "calibration verification numbers",
        (Field("CVN", ""),),
        "text",
        "CVN=get",
        None,
        9,
    ),
]


class Commands:
    """Every Command by its name as an attribute (commands.RPM,
    commands.COOLANT_TEMP, and the plug-in's keys too: commands.ECT), by any
    of its names in any letter case (find(), commands["o2s11"]), by PID
    (by_pid(0x0C)); iterating gives each once, in PID order, then mode 09."""

    def __init__(self, made: list[Command]) -> None:
        self._all = made
        self._by_name: dict[str, Command] = {}
        for command in made:
            for name in command.names:
                self._by_name.setdefault(name.upper(), command)
        self._by_pid = {command.pid: command for command in made if command.pid is not None}

    def __getattr__(self, name: str) -> Command:
        command = self._by_name.get(name.upper()) if not name.startswith("_") else None
        if command is None:
            raise AttributeError(f"no command {name!r} (see morvel.commands.find)")
        return command

    def __dir__(self) -> list[str]:
        return sorted(set(super().__dir__()) | {command.name for command in self._all})

    def __getitem__(self, name: str) -> Command:
        command = self.find(name)
        if command is None:
            raise KeyError(name)
        return command

    def __contains__(self, name: object) -> bool:
        if isinstance(name, Command):
            return name in self._all
        return isinstance(name, str) and self.find(name) is not None

    def __iter__(self) -> Iterator[Command]:
        return iter(self._all)

    def __len__(self) -> int:
        return len(self._all)

    def find(self, name: str) -> Command | None:
        """The command of a name: python-OBD's ("SPEED"), the reply key
        ("VS"), the host's word ("MPH"), an oxygen sensor alone ("O2S11"),
        in any letter case; None when there is none."""
        return self._by_name.get(name.strip().upper()) if isinstance(name, str) else None

    def by_pid(self, pid: int) -> Command | None:
        """The command of a mode 01 PID, or None."""
        return self._by_pid.get(pid)

    def readable(self) -> list[Command]:
        """The commands query() reads, in PID order."""
        return [command for command in self._all if command.readable]


commands = Commands(_mode01() + _MODE09)
"""Every mode 01 PID and the vehicle information, as Commands."""
