"""Typed readings: the value as a number with its unit, metric units on
request, the vehicle's supported parameters, and watching parameters with an
iterator or a callback. The binding's parameter table is held against the
plug-in's own keywords."""

from __future__ import annotations

import os
import re

import pytest

import morvel
from conftest import MESSAGES_OF_LOGIN, PACKET_ADAPTER, SIMULATION, no_stream_left, number

INTERVAL_MS = 100


# --- The parameter table against the plug-in ---------------------------------------


def plugin_knows(plugin: morvel.Plugin, word: str) -> bool:
    """Without a port, a reading the plug-in knows fails to be sent (8, the
    key left alone); a word it does not know is skipped without a word."""
    reply = plugin.request(f"{word}=get")
    if (reply.items, reply.status) == ([], 0):
        return False
    assert reply.status == 8 and reply.items[0].value == "", reply
    return True


def catalogue_keys() -> list[str]:
    """Every mode 01 reply key of the plug-in's catalogue, read or only listed."""
    with open(os.environ["MORVEL_CATALOGUE"], encoding="utf-8") as catalogue:
        keys = re.findall(r'\{0x[0-9A-F]{2},\s+"([^"]+)",\s+Rule::', catalogue.read())
    assert len(keys) > 90, "the catalogue's rows were not found"
    return keys


def test_the_binding_knows_exactly_the_parameters_the_plugin_reads(plugin):
    words = set(catalogue_keys()) | {"MPH"} | set(morvel.PARAMETERS)
    known = {word for word in words if plugin_knows(plugin, word)}
    # VS is read as MPH; the keys the plug-in only lists have no keyword.
    assert set(morvel.PARAMETERS) == known
    assert "VS" not in known and "MAX_MAF" not in known


def _sensors(form: str) -> str:
    return " ".join(form.format(bank=bank, sensor=sensor) for bank in (1, 2) for sensor in (1, 2, 3, 4))


# The parameter table as it was kept by hand before it was read from the PID
# table: the units of a value's numbers, then the words whose values have them
# (None: a value in words or a list). OBD's value is a text ("FED", "EOBD";
# "2" names OBD II), so it now has no units where the hand-kept table gave it
# a number without one; a Reading of it is the same either way.
# fmt: off
HAND_KEPT_PARAMETERS = (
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
    ("",       "WARM_UPS EQ_RAT"),
    ("V,%",    _sensors("O2S{bank}{sensor}-SFT{bank}{sensor}")),
    (",V",     _sensors("O2S{bank}{sensor}-WRV")),
    (",mA",    _sensors("O2S{bank}{sensor}-WRI")),
    ("%,%",    "STSO2FT13 LGSO2FT13 STSO2FT24 LGSO2FT24"),
    (None,     "OBD AIR AUXIN STAT STAT_DC SUP-0101-0120 SUP-0121-0140 SUP-0141-0160"),
)
# fmt: on


def test_the_parameters_read_from_the_pid_table_are_the_hand_kept_ones():
    expected = {}
    for units, words in HAND_KEPT_PARAMETERS:
        for word in words.split():
            key = "VS" if word == "MPH" else word
            unit_tuple = tuple(units.split(",")) if units is not None else ()
            expected[word] = morvel.Parameter(word, key, unit_tuple, word != "STAT")
    assert set(morvel.PARAMETERS) == set(expected)
    differing = {word: morvel.PARAMETERS[word] for word in expected if morvel.PARAMETERS[word] != expected[word]}
    assert differing == {}, differing
    # PID order, as the table has them.
    assert list(morvel.PARAMETERS)[:3] == ["SUP-0101-0120", "STAT", "LOAD"]


# --- Readings from text --------------------------------------------------------------

# fmt: off
READINGS = [
    # key             text                  units          value     unit    values
    ("RPM",          "1103.3",             ("rpm",),      1103.3,   "rpm",  (1103.3,)),
    ("VS",           "     0",             ("mph",),      0.0,      "mph",  (0.0,)),
    ("SFT1",         " -3.1",              ("%",),        -3.1,     "%",    (-3.1,)),
    ("O2S11-SFT11",  ", 0.450,  0.00,",    ("V", "%"),    0.45,     "V",    (0.45, 0.0)),
    ("O2S11-WRV",    ", 1.002, 3.100,",    ("", "V"),     1.002,    "",     (1.002, 3.1)),
    ("RPM",          "1103.8, 1103.8",     ("rpm",),      1103.8,   "rpm",  (1103.8, 1103.8)),  # two modules
    ("RPM",          "TIMEOUT",            ("rpm",),      None,     "rpm",  ()),
    ("RPM",          "No Client Response", ("rpm",),      None,     "rpm",  ()),
    ("RPM",          "1103.8, TIMEOUT",    ("rpm",),      None,     "rpm",  ()),
    ("AIR",          "ON UP",              (),            None,     "",     ()),
    ("VIN",          "1MVGT35R23S772019",  (),            None,     "",     ()),
    ("ECT",          "   1e3",             ("°F",),       None,     "°F",   ()),
]
# fmt: on


@pytest.mark.parametrize("key, text, units, value, unit, values", READINGS)
def test_a_reading_is_its_text_and_its_numbers(key, text, units, value, unit, values):
    reading = morvel.Reading(key, text, units)
    assert (reading.key, reading.text, reading.value, reading.unit, reading.values) == (key, text, value, unit, values)
    # As a string it is what read() has always returned.
    assert reading == text.strip() and isinstance(reading, str)
    assert all(isinstance(number, float) for number in reading.values)


# fmt: off
METRIC = [
    # unit      US       metric unit  metric
    ("°F",      68.0,    "°C",        20.0),
    ("°F",      -40.0,   "°C",        -40.0),
    ("mph",     60.0,    "km/h",      96.56064),
    ("mi",      1.0,     "km",        1.609344),
    ("psi",     14.5,    "kPa",       99.97398),
    ("inHg",    29.9,    "kPa",       101.25303),
    ("lb/min",  1.0,     "g/s",       7.559873),
    ("inH2O",   -1.0,    "Pa",        -249.08891),
    ("rpm",     800.0,   "rpm",       800.0),
    ("%",       12.5,    "%",         12.5),
]
# fmt: on


@pytest.mark.parametrize("unit, us, metric_unit, metric", METRIC)
def test_metric_readings_are_converted_in_the_binding(unit, us, metric_unit, metric):
    reading = morvel.Reading("X", f"{us:6.1f}", (unit,), metric=True)
    assert reading.unit == metric_unit
    assert reading.value == pytest.approx(metric, rel=1e-6)
    assert reading.text == f"{us:6.1f}"  # the plug-in's text stays as it came


def test_each_number_of_a_value_gets_its_own_conversion():
    reading = morvel.Reading("ECT", "68, 212", ("°F",), metric=True)
    assert reading.values == pytest.approx((20.0, 100.0)) and reading.units == ("°C", "°C")
    failed = morvel.Reading("ECT", "TIMEOUT", ("°F",), metric=True)
    assert (failed.value, failed.unit) == (None, "°C")


# --- Against the emulated car ------------------------------------------------------


def test_read_gives_a_typed_reading(car):
    rpm = car.read("RPM")
    assert isinstance(rpm, morvel.Reading) and (rpm.key, rpm.unit) == ("RPM", "rpm")
    assert rpm.value == number(rpm.text)
    speed = car.read("MPH")
    assert (speed.key, speed.unit) == ("VS", "mph") and speed.value is not None
    # The reply key reads as the word does; the freeze frame's keys take the live unit.
    assert car.read("VS").key == "VS"
    assert car.read("FF-ECT").unit == "°F"


def test_metric_readings_on_request(car, plugin):
    us = car.read("ECT")
    metric = car.read("ECT", metric=True)
    assert metric.unit == "°C" and metric.value == pytest.approx((number(metric.text) - 32) * 5 / 9)
    # The car's coolant warms slowly: the two readings are a degree apart at most.
    assert abs(metric.value - (us.value - 32) * 5 / 9) <= 1
    plugin.metric = True
    try:
        assert car.read("ECT").unit == "°C"
        assert car.read("ECT", metric=False).unit == "°F"
    finally:
        plugin.metric = False


def test_a_reading_the_car_does_not_answer_has_no_value(vehicle, plugin):
    vehicle("vpw", "--fault", f"silence@{MESSAGES_OF_LOGIN + 1}")
    rpm = plugin.read("RPM")
    if SIMULATION:
        assert rpm.value == 16383.8
    else:
        assert rpm.value is None and rpm.text == ("No Client Response" if PACKET_ADAPTER else "TIMEOUT")
        assert rpm.unit == "rpm"


def test_supported_lists_the_cars_parameters_that_read_reads(car, plugin):
    first = [entry for entry in plugin.request("SUP-0101-0120=get").items[0].value.split(",") if entry]
    supported = car.supported()
    # The first list's keys in its order, then the later lists' (the car lists
    # PIDs up to 0x4E): no list itself, no key twice, nothing read() refuses
    # (the car lists DTC, PID 0x02, and O2LOC, 0x13, which only the freeze
    # frame and nothing at all read).
    assert {"DTC", "O2LOC"} <= set(first)
    not_read = ("DTC", "O2LOC", "02LOC", "Unused", "STAT12")  # STAT12 is only streamed
    readable = [key for key in first if not key.startswith("SUP-") and key not in not_read]
    assert supported[: len(readable)] == readable
    assert {"RPM", "VS", "ECT", "MIL_DIST", "CLR_TIME"} <= set(supported)
    assert not any(key.startswith("SUP-") for key in supported) and len(set(supported)) == len(supported)
    for key in supported:
        assert car.read(key).key == key


def test_supported_of_a_silent_car_raises(vehicle, plugin):
    vehicle("vpw", "--fault", f"silence@{MESSAGES_OF_LOGIN + 1}")
    if SIMULATION:
        assert "RPM" in plugin.supported()
        return
    with pytest.raises(morvel.NoAnswer) as failure:
        plugin.supported()
    assert failure.value.key == "SUP-0101-0120"


def test_watch_gives_readings_until_the_loop_ends(car, plugin):
    seen = []
    for reading in car.watch(["RPM", "MPH"], INTERVAL_MS, metric=True):
        assert isinstance(reading, morvel.Reading)
        seen.append((reading.key, reading.unit))
        if len(seen) == 6:
            break
    assert set(seen) == {("RPM", "rpm"), ("VS", "km/h")}
    assert no_stream_left(plugin, INTERVAL_MS)


def test_watch_with_a_callback_runs_until_it_returns_false(car, plugin):
    readings = []

    def take(reading):
        readings.append(reading)
        return len(readings) < 4

    assert car.watch(["RPM", "ECT"], INTERVAL_MS, take) is None
    assert len(readings) == 4 and {reading.key for reading in readings} == {"RPM", "ECT"}
    assert no_stream_left(plugin, INTERVAL_MS)
    # With interval 0, each once, whatever the callback returns.
    once = []
    car.watch(["RPM", "ECT"], 0, once.append)
    assert sorted(reading.key for reading in once) == ["ECT", "RPM"]


def test_a_callback_that_raises_stops_the_streams(car, plugin):
    def fail(reading):
        raise KeyError(reading.key)

    with pytest.raises(KeyError):
        car.watch(["RPM"], INTERVAL_MS, fail)
    assert no_stream_left(plugin, INTERVAL_MS)


@pytest.mark.parametrize("keys", [["RPM", "NOPE"], ["STAT"], ["MAX_MAF"], ["rpm"]])
def test_streams_refuse_a_name_that_cannot_be_streamed_before_anything_is_sent(car, plugin, keys):
    for start in (plugin.stream, plugin.watch):
        with pytest.raises(ValueError, match=re.escape(repr(keys[-1]))):
            start(keys, INTERVAL_MS)
    # Nothing was started: a request goes through at once.
    assert plugin.request("PORT_NUM=get").status == 0
