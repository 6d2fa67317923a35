"""Codes with their texts and modules, the clear, the vehicle's information,
the supported commands, the modules and the on-board tests, from the
emulated cars in real time. The tests of modules() and tests() run once the
plug-in knows MODULES=get and TESTS06=get; against a plug-in without them
they are skipped, and only then."""

from __future__ import annotations

import pytest

import morvel
from conftest import MESSAGES_OF_LOGIN, PACKET_ADAPTER, SIMULATION, plugin_knows

STORED = ["P0143", "P0300", "P0171", "P0420"]
PENDING = ["P0128", "P0442"]


def test_codes_come_with_the_hosts_descriptions(connected):
    car = connected()
    codes = car.codes()
    if SIMULATION:
        assert [code.code for code in codes] == ["P0143", "P0196", "P0234", "P0420"]
        return
    assert [code.code for code in codes] == STORED
    assert codes[3] == ("P0420", "Catalyst System Efficiency Below Threshold (Bank 1)")
    # python-OBD's pairs.
    assert [description for _, description in codes][1] == "Random/Multiple Cylinder Misfire Detected"
    assert all(code.description == morvel.describe_code(code.code) != "" for code in codes)
    assert [code.code for code in car.pending_codes()] == PENDING


# fmt: off
DESCRIPTIONS = [
    # code      text
    ("P0420",   "Catalyst System Efficiency Below Threshold (Bank 1)"),
    ("U0100",   "Lost Communication With ECM/PCM \"A\""),
    ("P1234",   "manufacturer specific"),
    ("P3000",   "manufacturer specific"),
    ("P3400",   ""),
    ("B1000",   "manufacturer specific"),
    ("C0035",   ""),
    ("P0420 ",  ""),
    ("X0420",   ""),
]
# fmt: on


@pytest.mark.parametrize("code, text", DESCRIPTIONS)
def test_describe_code_says_what_the_host_says(code, text):
    assert morvel.describe_code(code) == text


def test_clear_says_what_the_car_answered(connected):
    car = connected()
    cleared = car.clear()
    assert cleared and cleared.cleared and cleared.text == "True"
    if not SIMULATION:
        assert car.codes() == [] and car.pending_codes() == []


def test_codes_of_a_silent_car_raise_no_answer(connected):
    car = connected("codes", "--fault", f"silence@{MESSAGES_OF_LOGIN + 1}")
    if SIMULATION:
        assert car.codes()
        return
    with pytest.raises(morvel.NoAnswer) as failure:
        car.codes()
    assert failure.value.key == "DTC03"


def test_info_is_structured(connected):
    car = connected()
    info = car.info()
    assert (info.network, info.port) == ("J1850 VPW", "COM1")
    if SIMULATION:
        return
    assert info.vin == "1MVGT35R23S772019"
    assert info.calibration_ids and all(info.calibration_ids)
    assert info.status.lamp is True and info.status.stored_codes == len(STORED)
    assert set(info.status.monitors) == set(morvel.responses.MONITOR_NAMES)
    assert {monitor.state for monitor in info.status.monitors.values()} <= {"complete", "incomplete", "not supported"}
    assert [code.code for code in info.codes] == STORED
    assert [code.code for code in info.pending_codes] == PENDING
    assert len(info.modules) >= 1


def test_supported_lists_only_what_query_reads(connected):
    car = connected()
    supported = car.supported()
    assert supported == sorted(supported, key=lambda command: command.pid)
    assert all(command.readable for command in supported)
    keys = {command.key for command in supported}
    assert {"RPM", "VS", "ECT", "STAT"} <= keys and not {"DTC", "O2LOC"} & keys
    assert car.supports("rpm") and car.supports(morvel.commands.SPEED) and not car.supports("FREEZE_DTC")
    assert car.supported_commands == set(supported)
    for command in supported:
        assert not car.query(command).is_null(), command


# --- Modules and on-board tests, once the plug-in has them ---------------------------


def needs(plugin, line: str) -> None:
    plugin.request("LOGOUT=set")
    if not plugin_knows(plugin, line):
        pytest.skip(f"the plug-in does not know {line} yet")


def test_a_plugin_without_the_keywords_says_so(connected, plugin):
    car = connected()
    if not plugin_knows(plugin, "MODULES=get"):
        with pytest.raises(morvel.NotOffered, match="MODULES=get"):
            car.modules()
        with pytest.raises(morvel.NotOffered, match="MODULE=set"):
            car.module = 0x10
        assert car.module is None
    if not plugin_knows(plugin, "TESTS06=get"):
        with pytest.raises(morvel.NotOffered, match="TESTS06=get"):
            car.tests()


def test_modules_and_each_modules_codes(plugin, connected):
    needs(plugin, "MODULES=get")
    car = connected("multi")
    assert car.modules() == [0x10, 0x18, 0x1A]
    if SIMULATION:
        return  # the canned frame stands in for one module's answer, whichever that is
    codes = car.codes()
    assert {(code.code, code.module) for code in codes} == {("P0301", 0x10), ("P0302", 0x10), ("P0741", 0x18)}
    assert [(code.code, code.module) for code in car.pending_codes()] == [("P0304", 0x10)]
    info = car.info()
    assert set(info.modules) == {0x10, 0x18, 0x1A}
    # The packet adapter's five records may not carry a module's calibration messages whole.
    assert info.modules[0x18].calibration_ids == ["TRN0062107C"] or (
        PACKET_ADAPTER and info.modules[0x18].calibration_ids is None
    )
    assert [code.code for code in info.modules[0x18].codes] == ["P0741"]
    # One module chosen: its answers alone.
    car.module = 0x18
    assert car.module == 0x18 and car.request("MODULE=get").items == [morvel.Item("MODULE", "18")]
    assert [(code.code, code.module) for code in car.codes()] == [("P0741", 0x18)]
    assert car.query("RPM").module == 0x18
    car.module = None
    assert car.module is None and len({code.module for code in car.codes()}) == 2
    assert car.query("RPM", module=0x10).module == 0x10
    with pytest.raises(ValueError):
        car.module = 0x100


def test_connect_to_one_module(plugin, connected):
    needs(plugin, "MODULE=set|10")
    car = connected("multi", module=0x10)
    assert car.module == 0x10
    assert {code.code for code in car.codes()} == {"P0301", "P0302"}


def test_the_on_board_tests(plugin, connected):
    needs(plugin, "TESTS06=get")
    car = connected("tests")
    results = car.tests()
    if SIMULATION:
        assert all(result.mode in (5, 6) for result in results)
        return
    # The tests car's engine: seven monitor tests and six oxygen sensor tests, three failing.
    assert len(results) == 13
    failing = {(result.mode, result.test) for result in results if not result.passed}
    assert failing == {(6, "02-03"), (6, "05-81"), (5, "08-02")}
    by_test = {(result.mode, result.test): result for result in results}
    assert by_test[6, "01-11"][2:7] == (291.0, None, 1024.0, "", True)
    assert by_test[6, "05-81"][2:7] == (80.0, 120.0, None, "", False)
    assert by_test[5, "08-02"][2:7] == (0.4, 0.495, 0.945, "V", False)
    assert by_test[5, "05-01"].unit == "s"
    for result in results:
        if result.mode == 6:
            assert (result.minimum is None) != (result.maximum is None)
            limit = result.maximum if result.maximum is not None else result.minimum
            assert result.passed == (result.value <= limit if result.maximum is not None else result.value >= limit)


def test_a_car_without_on_board_tests_has_none(plugin, connected):
    needs(plugin, "TESTS06=get")
    car = connected("codes")
    assert car.tests() == [] or SIMULATION


# fmt: off
TEST_ITEMS = [
    # reader                               fields                                             results
    (morvel.responses.read_tests06,        ["01-11 291 max 1024 pass", "05-81 80 min 120 fail"],
        [(6, "01-11", 291.0, None, 1024.0, "", True), (6, "05-81", 80.0, 120.0, None, "", False)]),
    (morvel.responses.read_tests05,        ["01-11 0.450 0.400 0.500 V pass", "0B-12 7 0 5 counts fail"],
        [(5, "01-11", 0.45, 0.4, 0.5, "V", True), (5, "0B-12", 7.0, 0.0, 5.0, "counts", False)]),
    (morvel.responses.read_tests06,        ["01-11 291 over 1024 pass", "garbage", "01-11 x max 1 pass"], []),
    (morvel.responses.read_tests05,        ["01-01 0.450 0.000 0.000 V", "01-01 a b c V pass"], []),
]
# fmt: on


@pytest.mark.parametrize("reader, fields, results", TEST_ITEMS)
def test_test_items_are_read_entry_by_entry(reader, fields, results):
    assert [tuple(result)[:7] for result in reader(fields, None)] == results


def test_a_module_prefix_names_the_module():
    results = morvel.responses.read_tests06(["10:01-11 291 max 1024 pass", "18:01-02 30 max 20 fail"], None)
    assert [(result.module, result.test, result.passed) for result in results] == [
        (0x10, "01-11", True),
        (0x18, "01-02", False),
    ]
    sensor = morvel.responses.read_tests05(["18:01-01 0.450 0.000 0.000 V pass"], 0x10)[0]
    assert (sensor.module, sensor.test) == (0x18, "01-01")
