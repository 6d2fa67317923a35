"""The binding against the plug-in as built, talking to morvel-emulator on a
pseudo-terminal in real time. The build passes its files in the environment:
MORVEL_LIBRARY (read by the binding itself), MORVEL_EMULATOR, MORVEL_HEADER,
MORVEL_CATALOGUE (the PID table the plug-in reads), and the plug-in's
configuration, MORVEL_TEST_ADAPTER (FRAME or PACKET) and
MORVEL_TEST_SIMULATION (ON or OFF)."""

from __future__ import annotations

import os
import select
import subprocess
import time

import pytest

import morvel

PACKET_ADAPTER = os.environ.get("MORVEL_TEST_ADAPTER", "FRAME") == "PACKET"
SIMULATION = os.environ.get("MORVEL_TEST_SIMULATION", "OFF") == "ON"
# Messages the emulator counts in a J1850 login: the frame adapter's line-rate
# and network commands and the login frame; the packet adapter's login packet.
MESSAGES_OF_LOGIN = 1 if PACKET_ADAPTER else 3

READY_TIMEOUT_S = 5
PORT = 1


class Emulator:
    """morvel-emulator behind a link in a private folder; stopped by its id."""

    def __init__(self, directory, scenario: str, switches: tuple[str, ...]) -> None:
        link = directory / "route-box"
        self.process = subprocess.Popen(
            [os.environ["MORVEL_EMULATOR"], "--scenario", scenario, *switches, "--link", str(link)],
            stdout=subprocess.PIPE,
            stdin=subprocess.DEVNULL,
            text=True,
        )
        ready, _, _ = select.select([self.process.stdout], [], [], READY_TIMEOUT_S)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("READY "):
            self.stop()
            pytest.fail(f"the emulator did not report READY: {line!r}")
        self.device = line[len("READY ") :].strip()

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


@pytest.fixture(scope="session")
def plugin() -> morvel.Plugin:
    return morvel.Plugin()


@pytest.fixture
def vehicle(plugin, tmp_path, monkeypatch):
    """Starts the emulator with a scenario and fault switches, points COM1 at
    it and logs in to its J1850 VPW network; logs out afterwards."""
    emulators = []

    def start(scenario: str = "codes", *switches: str) -> Emulator:
        emulator = Emulator(tmp_path, scenario, switches)
        emulators.append(emulator)
        monkeypatch.setenv(f"MORVEL_COM{PORT}", emulator.device)
        assert plugin.request(f"PORT_NUM=set|{PORT}|PORT_BAUD=set|19200").status == 0
        login = plugin.request("LOGIN_VPW=get")
        assert (login.items, login.status) == ([morvel.Item("LOGIN_VPW", "True")], 0)
        return emulator

    try:
        yield start
        # The plug-in's state outlives the test: close the port, end every stream.
        plugin.request("LOGOUT=set")
    finally:
        for emulator in emulators:
            emulator.stop()


@pytest.fixture
def car(vehicle, plugin) -> morvel.Plugin:
    """Logged in to a healthy car with stored and pending codes."""
    vehicle("codes")
    return plugin


def number(value: str) -> float:
    """The number of a reading; the packet adapter reports every answering
    module ("1103.8, 1103.8"), the first is enough."""
    return float(value.split(",")[0])


def no_stream_left(plugin: morvel.Plugin, interval_ms: int) -> bool:
    """True when the plug-in holds no stream of that interval: once it is due
    again, a line without commands and without a callback would read it."""
    time.sleep(interval_ms / 1000 * 1.5)
    reply = plugin.request("|||||")
    return (reply.items, reply.status) == ([], 0)


@pytest.fixture
def emulator(tmp_path):
    """Starts emulators (a scenario and fault switches); stopped afterwards."""
    started = []

    def start(scenario: str = "codes", *switches: str) -> Emulator:
        emulator = Emulator(tmp_path, scenario, switches)
        started.append(emulator)
        return emulator

    try:
        yield start
    finally:
        for emulator in started:
            emulator.stop()


@pytest.fixture
def connected(emulator, plugin, monkeypatch):
    """morvel.connect() to an emulated car found through MORVEL_COM1, on its
    J1850 VPW network unless the options name another; closed afterwards.
    The connection drives the session's Plugin (the plug-in's state belongs
    to the process either way)."""
    connections = []

    def connect(scenario: str = "codes", *switches: str, **options) -> morvel.Connection:
        started = emulator(scenario, *switches)
        monkeypatch.setenv("MORVEL_COM1", started.device)
        options.setdefault("network", "vpw")
        connection = morvel.connect(adapter=plugin, **options)
        connections.append(connection)
        return connection

    try:
        yield connect
    finally:
        for connection in connections:
            connection.close()


def plugin_knows(plugin: morvel.Plugin, line: str) -> bool:
    """Without a port, a request the plug-in knows fails to be sent (8, its
    key left alone) or answers; one it does not know is passed over without
    a word: no item, status 0."""
    reply = plugin.request(line)
    return (reply.items, reply.status) != ([], 0)
