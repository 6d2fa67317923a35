"""connect(): the Route Box found among the places to look, the network
logged in, the connection's state, and the errors a user gets, with what
to do, when it cannot be made."""

from __future__ import annotations

import pytest

import morvel
from conftest import MESSAGES_OF_LOGIN, PACKET_ADAPTER, SIMULATION


def test_connect_finds_the_car_through_morvel_com1_and_the_network_that_answers(emulator, plugin, monkeypatch):
    car = emulator("codes")
    monkeypatch.setenv("MORVEL_COM1", car.device)
    with morvel.connect(adapter=plugin) as connection:
        assert connection.is_connected() and connection.status() == morvel.Status.CAR_CONNECTED
        # With canned answers the first network tried answers.
        network = ("J1850 PWM", "PWM") if SIMULATION else ("J1850 VPW", "VPW")
        assert (connection.protocol_name(), connection.protocol_id()) == network
        assert (connection.port, connection.device) == (1, f"{car.device} (from MORVEL_COM1)")
        assert connection.query(morvel.commands.RPM).value > 0
    # The end of the with block logged out: the plug-in holds no port.
    assert connection.status() == morvel.Status.NOT_CONNECTED and not connection.is_connected()
    assert connection.protocol_name() == ""
    assert plugin.request("RPM=get").status == 8


def test_connect_tries_each_place_until_the_route_box_answers(emulator, plugin, monkeypatch, tmp_path):
    car = emulator("codes")
    monkeypatch.delenv("MORVEL_COM1", raising=False)
    missing = tmp_path / "no-such-device"
    with morvel.connect([str(missing), car.device], network="vpw", adapter=plugin) as connection:
        assert connection.is_connected()
        # The device found stays behind COM1 for the connection's logins.
        assert connection.device == f"{car.device} (from MORVEL_COM1)"


def test_a_device_named_alone_is_the_one_tried(emulator, plugin, monkeypatch):
    car = emulator("codes")
    monkeypatch.setenv("MORVEL_COM1", "/nowhere")
    with morvel.connect(car.device, network="vpw", adapter=plugin) as connection:
        assert connection.protocol_name() == "J1850 VPW"


def test_no_route_box_anywhere_says_what_was_tried_and_what_to_do(plugin, monkeypatch, tmp_path):
    monkeypatch.setenv("MORVEL_COM1", "/before")
    first, second = tmp_path / "first", tmp_path / "second"
    with pytest.raises(morvel.MorvelError) as failure:
        morvel.connect([str(first), str(second)], network="vpw", adapter=plugin)
    message = str(failure.value)
    assert failure.value.status == 2
    assert f"COM1 is {first} (from MORVEL_COM1): Comm Port open I/O" in message
    assert f"COM1 is {second} (from MORVEL_COM1): Comm Port open I/O" in message
    assert "morvel.connect(port='/dev/ttyUSB0')" in failure.value.hint
    # MORVEL_COM1 is as it was.
    import os

    assert os.environ["MORVEL_COM1"] == "/before"


def test_one_missing_device_gets_the_hosts_hint(plugin, monkeypatch, tmp_path):
    missing = tmp_path / "gone"
    monkeypatch.setenv("MORVEL_COM1", str(missing))
    with pytest.raises(morvel.MorvelError) as failure:
        morvel.connect(1, network="vpw", adapter=plugin)  # COM1 alone, as the plug-in maps it
    assert failure.value.status == 2 and failure.value.text == "Comm Port open I/O"
    assert str(failure.value).startswith("login to J1850 VPW on COM1 failed: status 2 (Comm Port open I/O)")
    assert failure.value.hint == (
        f"COM1 is {missing} (from MORVEL_COM1), which does not exist; set MORVEL_COM1 to the Route Box's "
        "serial device (for example MORVEL_COM1=/dev/ttyUSB0) or choose another port"
    )


def test_a_route_box_without_a_car_answering_is_said_so(emulator, plugin, monkeypatch):
    # The Route Box answers its own commands; the car stays silent from the login frame on.
    car = emulator("vpw", "--fault", f"silence@{MESSAGES_OF_LOGIN}")
    monkeypatch.setenv("MORVEL_COM1", car.device)
    if SIMULATION:
        # Canned answers stand in for the car.
        with morvel.connect(network="vpw", adapter=plugin) as connection:
            assert connection.is_connected()
        return
    with pytest.raises(morvel.MorvelError) as failure:
        morvel.connect(car.device, network="vpw", adapter=plugin)
    if PACKET_ADAPTER:
        # The packet adapter's login is one packet: no reply is no Route Box.
        assert failure.value.status == 15
        assert "check that the Route Box is connected and powered" in failure.value.hint
    else:
        assert str(failure.value).startswith("login to J1850 VPW on COM1 failed: the vehicle gave no answer")
        assert failure.value.hint == "check the ignition and the network (network='pwm'|'vpw'|'iso')"
    # Nothing is left open behind the failure.
    assert plugin.request("RPM=get").status == 8


# fmt: off
REFUSED = [
    # arguments                                   error
    (dict(network="can"),                         ValueError),
    (dict(reply_wait="soon"),                     ValueError),
    (dict(port=9),                                ValueError),
    (dict(baud=9600),                             ValueError),
    (dict(port=True),                             ValueError),
]
# fmt: on


@pytest.mark.parametrize("arguments, error", REFUSED)
def test_wrong_arguments_are_refused(plugin, arguments, error):
    with pytest.raises(error):
        morvel.connect(adapter=plugin, **arguments)


@pytest.mark.parametrize("reply_wait", ["early", "fixed"])
def test_the_reply_wait_is_set_before_the_login(connected, plugin, reply_wait):
    connection = connected(reply_wait=reply_wait)
    assert connection.request("REPLY_WAIT=get").items == [morvel.Item("REPLY_WAIT", reply_wait)]


def test_a_failure_of_the_port_ends_the_connection(connected):
    connection = connected("vpw", "--fault", f"disconnect@{MESSAGES_OF_LOGIN + 1}")
    if SIMULATION:
        connection.query("RPM")  # the canned answer stands in for the lost one
    with pytest.raises(morvel.MorvelError) as failure:
        connection.query("RPM")
        connection.query("RPM")
    assert failure.value.status in (8, 9)
    assert not connection.is_connected() and connection.status() == morvel.Status.NOT_CONNECTED
    with pytest.raises(morvel.MorvelError, match="not connected"):
        connection.query("RPM")


def test_a_reading_before_any_login_says_that_a_login_must_come_first(plugin, monkeypatch):
    monkeypatch.setenv("MORVEL_COM1", "/dev/null")  # a device that is there: the cause is the missing login
    plugin.request("LOGOUT=set|PORT_NUM=set|1")
    with pytest.raises(morvel.MorvelError) as failure:
        plugin.read("RPM")
    assert failure.value.status == 8
    assert failure.value.hint == morvel.status.LOGIN_FIRST
    assert "connect first (morvel.connect())" in str(failure.value)


def test_serial_devices_are_character_devices():
    import os
    import stat

    for device in morvel.serial_devices():
        assert stat.S_ISCHR(os.stat(device).st_mode), device
