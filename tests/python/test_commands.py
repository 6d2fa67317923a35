"""morvel.commands against the plug-in's own PID table and keywords, the
names a command is found by, and help() on every public name."""

from __future__ import annotations

import inspect
import re

import pytest

import morvel
from conftest import plugin_knows


def catalogue_rows() -> list[tuple[int, str]]:
    """(PID, reply key) of every row of the plug-in's PID table."""
    import os

    with open(os.environ["MORVEL_CATALOGUE"], encoding="utf-8") as catalogue:
        rows = re.findall(r'\{0x([0-9A-F]{2}),\s+"([^"]+)",\s+Rule::', catalogue.read())
    assert len(rows) > 90, "the catalogue's rows were not found"
    return [(int(pid, 16), key) for pid, key in rows]


def test_there_is_a_command_for_every_pid_of_the_plugins_table():
    mode01 = [(command.pid, command.key) for command in morvel.commands if command.mode == 1]
    assert mode01 == catalogue_rows()


def test_the_commands_query_reads_are_exactly_the_requests_the_plugin_knows(plugin):
    # No port is open: a request the plug-in knows fails to be sent (8).
    plugin.request("LOGOUT=set")
    for command in morvel.commands:
        if command.readable:
            assert plugin_knows(plugin, command.request), command
        else:
            assert not plugin_knows(plugin, f"{command.key}=get"), command


def test_no_name_stands_for_two_commands():
    owner = {}
    for command in morvel.commands:
        for name in command.names:
            assert owner.setdefault(name.upper(), command) == command, (name, command, owner[name.upper()])


# fmt: off
NAMES = [
    # name            command key      python-OBD's name
    ("RPM",           "RPM",           "RPM"),
    ("rpm",           "RPM",           "RPM"),
    ("SPEED",         "VS",            "SPEED"),
    ("mph",           "VS",            "SPEED"),
    ("vs",            "VS",            "SPEED"),
    ("coolant_temp",  "ECT",           "COOLANT_TEMP"),
    ("ECT",           "ECT",           "COOLANT_TEMP"),
    ("ENGINE_LOAD",   "LOAD",          "ENGINE_LOAD"),
    ("THROTTLE_POS",  "TPS",           "THROTTLE_POS"),
    ("MAF",           "MAF",           "MAF"),
    ("INTAKE_TEMP",   "IAT",           "INTAKE_TEMP"),
    ("FUEL_LEVEL",    "FLI",           "FUEL_LEVEL"),
    ("O2S11",         "O2S11-SFT11",   "O2_B1S1"),
    ("o2s24-sft24",   "O2S24-SFT24",   "O2_B2S4"),
    ("STATUS",        "STAT",          "STATUS"),
    ("FUEL_STATUS",   "STAT12",        "FUEL_STATUS"),
    ("CLR_TIME",      "CLR_TIME",      "TIME_SINCE_DTC_CLEARED"),
    ("VIN",           "VIN",           "VIN"),
    ("CALID",         "CALID",         "CALIBRATION_ID"),
    ("cvn",           "CVN",           "CVN"),
]
# fmt: on


@pytest.mark.parametrize("name, key, python_obd", NAMES)
def test_a_command_is_found_by_every_name_in_any_case(name, key, python_obd):
    command = morvel.commands.find(name)
    assert (command.key, command.name) == (key, python_obd)
    assert morvel.commands[name] is command and getattr(morvel.commands, python_obd) is command
    assert morvel.connection.Connection.command_of(name) is command


@pytest.mark.parametrize("name", ["NOPE", "", "FF-RPM", "O2S1"])
def test_a_name_of_no_command_is_refused(name):
    assert morvel.commands.find(name) is None
    with pytest.raises(ValueError):
        morvel.connection.Connection.command_of(name)
    with pytest.raises(AttributeError):
        getattr(morvel.commands, name or "_")


@pytest.mark.parametrize("name", ["FREEZE_DTC", "O2_SENSORS", "MAX_MAF", "RUN_TIME"])
def test_a_pid_the_plugin_only_lists_cannot_be_queried(name):
    assert not morvel.commands.find(name).readable
    with pytest.raises(ValueError, match="only lists it"):
        morvel.connection.Connection.command_of(name)


# fmt: off
UNITS = [
    # command         fields
    ("RPM",           (("RPM", "rpm"),)),
    ("SPEED",         (("MPH", "mph"),)),
    ("O2_B1S1",       (("O2S11", "V"), ("SFT11", "%"))),
    ("O2_S1_WR_CURRENT", (("O2S11-WRI ratio", ""), ("O2S11-WRI", "mA"))),
    ("SHORT_O2_TRIM_B1", (("STSO2FT1", "%"), ("STSO2FT3", "%"))),
    ("MAF",           (("MAF", "lb/min"),)),
]
# fmt: on


@pytest.mark.parametrize("name, fields", UNITS)
def test_a_commands_fields_carry_the_units_the_plugin_reports(name, fields):
    assert morvel.commands.find(name).fields == tuple(morvel.Field(*field) for field in fields)


def public_objects():
    for name in morvel.__all__:
        value = getattr(morvel, name)
        if inspect.isclass(value) or inspect.isfunction(value) or inspect.ismodule(value):
            yield name, value
            if inspect.isclass(value):
                for member, attribute in vars(value).items():
                    if not member.startswith("_") and (callable(attribute) or isinstance(attribute, property)):
                        yield f"{name}.{member}", attribute
    yield "commands", morvel.commands


def test_every_public_name_says_what_it_is():
    for name, value in public_objects():
        doc = inspect.getdoc(value)
        assert doc and len(doc) > 10, f"{name} has no docstring"
    assert "morvel.connect()" in inspect.getdoc(morvel)
