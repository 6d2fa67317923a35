"""Live streams from the emulated car as iterators, in real time: the order
the plug-in polls in, and the plug-in's streams stopped however the loop ends."""

from __future__ import annotations

import pytest

import morvel
from conftest import MESSAGES_OF_LOGIN, SIMULATION, no_stream_left, number

INTERVAL_MS = 100


def test_stream_brings_each_parameters_readings(car):
    keys = []
    for reading in car.stream(["RPM", "ECT"], INTERVAL_MS):
        keys.append(reading.key)
        assert number(reading.value) > 0
        # The plug-in holds the streams between readings: nothing else may run.
        with pytest.raises(RuntimeError):
            car.request("ABOUT=get")
        if len(keys) == 6:
            break
    # Coolant (PID 5) is polled before engine speed (PID 12).
    assert keys == ["ECT", "RPM"] * 3
    assert no_stream_left(car, INTERVAL_MS)


def leave_by_break(plugin):
    for _ in plugin.stream(["RPM", "ECT"], INTERVAL_MS):
        break


def leave_by_with(plugin):
    with plugin.stream(["RPM", "ECT"], INTERVAL_MS) as readings:
        next(readings)


def leave_by_exception(plugin):
    with pytest.raises(KeyError):
        for reading in plugin.stream(["RPM", "ECT"], INTERVAL_MS):
            raise KeyError(reading.key)


def leave_by_close(plugin):
    readings = plugin.stream(["RPM", "ECT"], INTERVAL_MS)
    next(readings)
    readings.close()
    assert list(readings) == []


@pytest.mark.parametrize("leave", [leave_by_break, leave_by_with, leave_by_exception, leave_by_close])
def test_streams_stop_however_the_loop_ends(car, leave):
    leave(car)
    assert no_stream_left(car, INTERVAL_MS)
    # And the plug-in takes requests again.
    assert car.request("ABOUT=get").items[0].key == "ABOUT"


def test_interval_zero_reads_each_parameter_once_and_ends(car):
    assert [reading.key for reading in car.stream(["RPM", "ECT"], 0)] == ["ECT", "RPM"]


def test_a_failed_reading_raises_and_stops_every_stream(vehicle, plugin):
    # The Route Box goes away at the first message after the login.
    vehicle("vpw", "--fault", f"disconnect@{MESSAGES_OF_LOGIN + 1}")
    with pytest.raises(morvel.MorvelError) as failure:
        for _ in plugin.stream(["RPM", "ECT"], INTERVAL_MS):
            pass
    # With canned answers the lost reading still reads; the next cannot be sent.
    assert failure.value.status == (8 if SIMULATION else 9)
    assert failure.value.reply in ("RPM=", "ECT=")
    assert no_stream_left(plugin, INTERVAL_MS)
