"""Loading the plug-in, its capabilities, plain requests and their statuses,
and the errors, without a vehicle."""

from __future__ import annotations

import os
import re

import pytest

import morvel


def test_the_bindings_copies_of_the_header_agree_with_it():
    with open(os.environ["MORVEL_HEADER"], encoding="utf-8") as header:
        text = header.read()
    table = re.search(r"texts\[MORVEL_STATUS_TEXT_COUNT\] = \{(.*?)\};", text, re.S)
    assert table, "the header's status text table was not found"
    assert list(morvel.STATUS_TEXTS) == re.findall(r'"([^"]*)"', table.group(1))
    assert morvel.status_text(255) is None
    sizes = dict(re.findall(r"#define MORVEL_(REPLY_CAPACITY|CAPS_CAPACITY) (\d+)", text))
    assert (morvel.plugin.REPLY_CAPACITY, morvel.plugin.CAPS_CAPACITY) == (
        int(sizes["REPLY_CAPACITY"]),
        int(sizes["CAPS_CAPACITY"]),
    )


def test_the_binding_is_the_installed_one_and_loads_the_library_installed_with_it():
    prefix = os.path.realpath(os.environ["MORVEL_TEST_PREFIX"])
    assert os.path.realpath(morvel.__file__).startswith(prefix + os.sep), morvel.__file__
    # Whatever MORVEL_LIBRARY says: the library installed beside the binding.
    assert os.path.realpath(morvel.Plugin().path).startswith(prefix + os.sep)
    assert morvel.Plugin().path == morvel.installed_library()


def test_the_library_comes_from_the_path_given():
    assert morvel.Plugin(os.environ[morvel.LIBRARY_VARIABLE]).path == os.environ[morvel.LIBRARY_VARIABLE]
    assert morvel.Plugin(os.environ[morvel.LIBRARY_VARIABLE]).caps()[0] == "ABOUT=get"
    with pytest.raises(OSError, match="nowhere/libmorvel.so"):
        morvel.Plugin("/nowhere/libmorvel.so")


def test_caps_are_the_fifteen_items(plugin):
    caps = plugin.caps()
    assert len(caps) == 15
    assert len("|".join(caps) + "|") == 244
    assert caps[0] == "ABOUT=get" and caps[-1] == "CLEARGM_server=GET"


# fmt: off
REQUESTS = [
    # line                                  items                                          status
    ("PORT_NUM=set|3|PORT_BAUD=set|38400",  [("PORT_NUM", "3"), ("PORT_BAUD", "38400")],   0),
    ("PORT_NUM=set|2|PORT_NUM=get",         [("PORT_NUM", "2"), ("PORT_NUM", "2")],        0),
    ("PORT_NUM=set|9",                      [],                                            10),
    ("PORT_BAUD=set|9600",                  [],                                            11),
    ("rpm=get|nothing",                     [],                                            0),
    ("RPM",                                 [],                                            13),
    ("PORT_NUM=get|" * 20,                  [],                                            14),
]
# fmt: on


@pytest.mark.parametrize("line, items, status", REQUESTS)
def test_request_gives_the_items_and_the_status(plugin, line, items, status):
    reply = plugin.request(line)
    assert (reply.items, reply.status) == ([morvel.Item(*item) for item in items], status)


def test_a_failure_carries_the_status_and_its_text(plugin):
    # No login yet: the port is closed and the reading cannot be sent.
    with pytest.raises(morvel.MorvelError) as failure:
        plugin.read("RPM")
    assert (failure.value.status, failure.value.text, failure.value.reply) == (8, "Comm Port send", "RPM=")
    assert "Comm Port send" in str(failure.value)


def test_a_port_that_cannot_be_opened_fails_the_login(plugin, tmp_path, monkeypatch):
    monkeypatch.setenv("MORVEL_COM2", str(tmp_path / "no-such-device"))
    reply = plugin.request("PORT_NUM=set|2|LOGIN_VPW=get")
    assert reply.items == [morvel.Item("PORT_NUM", "2"), morvel.Item("LOGIN_VPW", "False")]
    assert reply.status == 2 and morvel.status_text(reply.status) == "Comm Port open I/O"


def test_a_missing_device_gets_the_hint_of_what_to_do(plugin, tmp_path, monkeypatch):
    missing = tmp_path / "no-such-device"
    monkeypatch.setenv("MORVEL_COM2", str(missing))
    assert plugin.request("PORT_NUM=set|2|LOGIN_VPW=get").status == 2
    # The port did not open, so the next reading fails in the send: the
    # cause is still the device, and the error says so.
    with pytest.raises(morvel.MorvelError) as failure:
        plugin.read("RPM")
    assert failure.value.status == 8
    assert failure.value.hint == (
        f"COM2 is {missing} (from MORVEL_COM2), which does not exist; set MORVEL_COM2 to the Route Box's "
        "serial device (for example MORVEL_COM2=/dev/ttyUSB0) or choose another port"
    )
    assert failure.value.hint in str(failure.value)
    regular = tmp_path / "a-file"
    regular.write_text("")
    monkeypatch.setenv("MORVEL_COM2", str(regular))
    assert "is a regular file, not a serial device" in morvel.device_hint(2, 2)
    # A device that is there: a send failure has other causes, and an open
    # failure still names the device.
    monkeypatch.setenv("MORVEL_COM2", "/dev/null")
    assert morvel.device_hint(8, 2) is None
    assert morvel.device_hint(17, 2) is None
    assert plugin.request("PORT_NUM=set|1").status == 0 and plugin.port == 1


@pytest.mark.parametrize("key", ["", "RPM=get", "RPM|ECT", "R M", "Ü"])
def test_words_that_are_not_parameters_are_refused_before_the_plugin(plugin, key):
    with pytest.raises(ValueError):
        plugin.read(key)
    with pytest.raises(ValueError):
        plugin.stream([key], 100)
