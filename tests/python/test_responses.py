"""Responses: the plug-in's item values taken apart into values with units
(pint Quantities, or floats without pint), metric on request, null when the
vehicle did not answer, compared by value; and queried from the emulated car."""

from __future__ import annotations

import os
import subprocess
import sys
import time

import pytest

import morvel
from conftest import PACKET_ADAPTER, SIMULATION

C = morvel.commands

# fmt: off
RESPONSES = [
    # command               text                       numbers           unit     null
    (C.RPM,                 "1103.3",                  (1103.3,),        "rpm",   False),
    (C.SPEED,               "     0",                  (0.0,),           "mph",   False),
    (C.SHORT_FUEL_TRIM_1,   " -3.13",                  (-3.13,),         "%",     False),
    (C.O2_B1S1,             ", 0.450,  0.00,",         (0.45, 0.0),      "V",     False),
    (C.O2_S1_WR_VOLTAGE,    ", 1.002, 3.100,",         (1.002, 3.1),     "",      False),
    (C.SHORT_O2_TRIM_B1,    ", -1.56,  2.34,",         (-1.56, 2.34),    "%",     False),
    (C.RPM,                 "1103.8, 1103.8",          (1103.8,),        "rpm",   False),  # two modules: the first
    (C.RPM,                 "TIMEOUT",                 (),               "rpm",   True),
    (C.RPM,                 "No Client Response",      (),               "rpm",   True),
    (C.RPM,                 "",                        (),               "rpm",   True),   # a reading that failed
    (C.VIN,                 "Incomplete Response",     (),               "",      True),
]
# fmt: on


@pytest.mark.parametrize("command, text, numbers, unit, null", RESPONSES)
def test_a_response_takes_the_item_apart(command, text, numbers, unit, null):
    response = morvel.Response(command, text)
    assert response.is_null() is null and response.text == text
    assert response.unit == unit and response.command is command
    assert tuple(morvel.units.magnitude(value) for value in response.values) == pytest.approx(numbers)
    if numbers:
        assert response.magnitude == pytest.approx(numbers[0])
        assert morvel.units.is_quantity(response.value) == morvel.HAVE_PINT


# fmt: off
WORDS = [
    # command            text                                 value
    (C.AIR_STATUS,       "ON UP",                             "ON UP"),
    (C.FUEL_STATUS,      "OL S",                              "OL S"),
    (C.VIN,              "1MVGT35R23S772019",                 "1MVGT35R23S772019"),
    (C.CALIBRATION_ID,   "CD77190325B1,JMB*36761500",         "CD77190325B1, JMB*36761500"),
    (C.PIDS_A,           ",STAT,DTC,ECT,RPM,",                ["STAT", "DTC", "ECT", "RPM"]),
]
# fmt: on


@pytest.mark.parametrize("command, text, value", WORDS)
def test_values_in_words_stay_words(command, text, value):
    assert morvel.Response(command, text).value == value


def test_the_monitor_status_names_each_monitor_and_combines_the_modules():
    engine = "True,   4,Yes,No,N/A,N/A,No,N/A,Yes,N/A,N/A,Yes,Yes,N/A"
    transmission = "False,  1,Yes,Yes,Yes,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A"
    alone = morvel.Response(C.STATUS, engine).value
    assert (alone.lamp, alone.MIL, alone.stored_codes, alone.DTC_count) == (True, True, 4, 4)
    assert alone.monitors["misfire"] == morvel.Monitor("misfire", True, True)
    assert alone.monitors["fuel system"].state == "incomplete"
    assert alone.monitors["components"].state == "not supported"
    assert list(alone.monitors) == list(morvel.responses.MONITOR_NAMES) and len(alone.monitors) == 12
    both = morvel.Response(C.STATUS, f"{engine},{transmission}").value
    # Lamp on if any, counts added, complete only where every module that has it says so.
    assert (both.lamp, both.stored_codes) == (True, 5)
    assert both.monitors["fuel system"].state == "incomplete"
    assert both.monitors["components"].state == "complete"
    assert both.monitors["catalyst"].state == "incomplete"
    # A value of another shape is kept as text.
    assert morvel.Response(C.STATUS, "True,4").value == "True,4"


# fmt: off
METRIC = [
    # command             text      unit     value
    (C.COOLANT_TEMP,      "    68",  "°C",    20.0),
    (C.SPEED,             "    60",  "km/h",  96.56064),
    (C.INTAKE_PRESSURE,   "  29.9",  "kPa",   101.25303),
    (C.MAF,               "   1.0",  "g/s",   7.559873),
    (C.RPM,               " 800.0",  "rpm",   800.0),
]
# fmt: on


@pytest.mark.parametrize("command, text, unit, value", METRIC)
def test_metric_responses(command, text, unit, value):
    response = morvel.Response(command, text, metric=True)
    assert response.unit == unit and response.magnitude == pytest.approx(value, rel=1e-6)
    assert response.text == text


@pytest.mark.skipif(not morvel.HAVE_PINT, reason="pint is not installed")
def test_quantities_convert_to_any_unit():
    assert morvel.Response(C.SPEED, "    60").value.to("km/h").magnitude == pytest.approx(96.56064)
    assert morvel.Response(C.COOLANT_TEMP, "   212").value.to("degC").magnitude == pytest.approx(100.0)
    assert morvel.Response(C.FUEL_PRESSURE, "  14.5").value.to("kPa").magnitude == pytest.approx(99.974, rel=1e-4)
    assert morvel.Response(C.THROTTLE_POS, "  50.0").value.to("dimensionless").magnitude == pytest.approx(0.5)


def test_responses_compare_by_value():
    rpm = morvel.Response(C.RPM, "1103.3")
    assert rpm < 3000 and rpm > 800 and rpm == 1103.3 and not rpm == 1103
    assert rpm < morvel.Response(C.RPM, "2000.0") and rpm == morvel.Response(C.RPM, "1103.3")
    assert sorted([morvel.Response(C.RPM, "900"), rpm])[0].magnitude == 900
    null = morvel.Response(C.RPM, "TIMEOUT")
    assert null != rpm and null == morvel.Response(C.RPM, "No Client Response") and null != 0
    with pytest.raises(TypeError):
        null < 3000
    assert float(rpm) == 1103.3
    if morvel.HAVE_PINT:
        assert morvel.Response(C.COOLANT_TEMP, "    68") < morvel.UNITS.Quantity(25, "degC")
        assert morvel.Response(C.SPEED, "    60") > morvel.UNITS.Quantity(90, "km/h")


def test_without_pint_values_are_floats_beside_their_unit():
    # The installed binding in a Python where pint cannot be imported.
    script = (
        "import sys; sys.modules['pint'] = None\n"
        "import morvel\n"
        "r = morvel.Response(morvel.commands.SPEED, '    60', metric=True)\n"
        "print(morvel.HAVE_PINT, type(r.value).__name__, round(r.value, 3), r.unit, r > 90, r.values)\n"
    )
    out = subprocess.run([sys.executable, "-B", "-c", script], capture_output=True, text=True, env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    assert out.stdout == "False float 96.561 km/h True (96.56064,)\n"


# --- From the emulated car -----------------------------------------------------------------


def test_query_gives_responses_with_their_time_and_module(connected):
    car = connected()
    before = time.time()
    rpm = car.query(morvel.commands.RPM)
    assert before <= rpm.time <= time.time()
    assert rpm.module is None and not rpm.is_null()
    assert rpm.text.strip() and rpm.unit == "rpm"
    if SIMULATION:
        assert rpm == 16383.8
    else:
        assert 500 < rpm < 8000
    # By any name the host takes.
    for name in ("rpm", "ENGINE_LOAD", "O2S11", "mph", "STAT", "FUEL_STATUS", "VIN", "CALID"):
        response = car.query(name)
        assert not response.is_null(), (name, response)
    assert car.query("O2S11").command is morvel.commands.O2_B1S1
    assert isinstance(car.query("STATUS").value, morvel.MonitorStatus)


def test_metric_connection(connected):
    car = connected(metric=True)
    ect = car.query("ECT")
    assert ect.unit == "°C"
    assert ect.magnitude == pytest.approx((float(ect.text) - 32) * 5 / 9)


def test_a_reading_the_car_does_not_answer_is_a_null_response(connected):
    from conftest import MESSAGES_OF_LOGIN

    car = connected("vpw", "--fault", f"silence@{MESSAGES_OF_LOGIN + 1}")
    rpm = car.query("RPM")
    if SIMULATION:
        assert not rpm.is_null()
        return
    assert rpm.is_null() and rpm.value is None
    assert rpm.text == ("No Client Response" if PACKET_ADAPTER else "TIMEOUT")
    assert car.is_connected()  # the vehicle's silence is no failure of the link
