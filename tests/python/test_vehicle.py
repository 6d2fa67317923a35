"""Readings and trouble codes from the emulated car, in real time."""

from __future__ import annotations

import pytest

import morvel
from conftest import MESSAGES_OF_LOGIN, SIMULATION, number



def test_read_gives_the_value_of_one_reading(car):
    rpm = car.read("RPM")
    assert rpm == "16383.8" if SIMULATION else 500 < number(rpm) < 8000
    # Requested as MPH, reported as VS: the value is the reading's all the same.
    assert 0 <= number(car.read("MPH")) < 200
    with pytest.raises(ValueError, match="NOPE"):
        car.read("NOPE")


def test_codes_are_the_cars(car):
    # The packet adapter's padding ("00000") is no code. The simulation writes
    # its canned frame over the car's first; the car's second frame (P0420)
    # stays behind it.
    if SIMULATION:
        canned = ["P0143", "P0196", "P0234"]
        assert car.codes() == morvel.Codes(canned + ["P0420"], canned, {})
    else:
        assert car.codes() == morvel.Codes(["P0143", "P0300", "P0171", "P0420"], ["P0128", "P0442"], {})


def test_codes_tell_a_silent_car_from_one_without_codes(vehicle, plugin):
    vehicle("codes", "--fault", f"silence@{MESSAGES_OF_LOGIN + 1}")
    codes = plugin.codes()
    if SIMULATION:
        # The canned answer stands where the car said nothing.
        assert codes.stored == ["P0143", "P0196", "P0234"]
    else:
        assert (codes.stored, codes.pending) == ([], [])
        assert set(codes.notes) == {"stored", "pending"}
