"""The Async connection against the emulated car in real time: the watch on
its own thread, the latest response per command, callbacks, the interval,
other requests queued between two rounds, and a failure that stops it."""

from __future__ import annotations

import threading
import time

import pytest

import morvel
from conftest import MESSAGES_OF_LOGIN, PACKET_ADAPTER, SIMULATION

WAIT_S = 10


def wait_until(condition, what: str) -> None:
    deadline = time.monotonic() + WAIT_S
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"waited {WAIT_S} s for {what}")
        time.sleep(0.01)


def test_the_watch_reads_as_fast_as_the_car_answers_and_a_request_goes_between_rounds(connected):
    car = connected(watch=True)
    assert isinstance(car, morvel.Async) and car.interval == 0
    seen: list[morvel.Response] = []
    threads = set()

    def take(response):
        seen.append(response)
        threads.add(threading.current_thread().name)

    car.watch(morvel.commands.RPM, callback=take)
    car.watch("ECT")
    # Before the first round: a null response at once.
    assert car.query("RPM").is_null()
    car.start()
    assert car.running
    wait_until(lambda: len(seen) >= 3, "three rounds")
    latest = car.query(morvel.commands.RPM)
    assert not latest.is_null() and latest.time >= seen[0].time
    assert not car.query("ECT").is_null()
    assert threads == {"morvel-watch"}
    # A request in the middle: it waits for the round in progress and runs
    # before the next, and the watch goes on after it.
    codes = car.codes()
    if not SIMULATION:
        assert [code.code for code in codes] == ["P0143", "P0300", "P0171", "P0420"]
    assert car.query("LOAD").command is morvel.commands.ENGINE_LOAD  # not watched: read between rounds
    count = len(seen)
    wait_until(lambda: len(seen) >= count + 3, "the rounds after the request")
    # Interval 0: each round follows the one before at once, and the readings keep coming.
    times = [response.time for response in seen]
    assert times == sorted(times)
    car.stop()
    assert not car.running
    stopped = len(seen)
    time.sleep(0.3)
    assert len(seen) == stopped
    # Stopped, a watched command still gives its latest response.
    assert car.query("RPM").time == seen[-1].time


def test_rounds_keep_the_interval(connected):
    car = connected(watch=True, interval=400)
    times = []
    car.watch("RPM", callback=lambda response: times.append(response.time))
    car.start()
    wait_until(lambda: len(times) >= 3, "three rounds")
    car.stop()
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    assert all(gap >= 0.39 for gap in gaps), gaps


def test_watch_and_unwatch_while_it_runs(connected):
    car = connected(watch=True)
    keys = []
    car.watch("RPM", callback=lambda response: keys.append(response.command.key))
    car.start()
    wait_until(lambda: "RPM" in keys, "RPM")
    car.watch("MPH", callback=lambda response: keys.append(response.command.key))
    wait_until(lambda: "VS" in keys, "the speed, watched while it runs")
    car.unwatch("RPM")
    assert car.watched() == [morvel.commands.SPEED]
    # Unwatched, RPM is read between two rounds instead.
    assert not car.query("RPM").is_null()
    with car.paused():
        assert not car.running
    assert car.running
    car.unwatch_all()
    assert car.watched() == []


def test_a_callback_that_raises_does_not_stop_the_watch(connected, capsys):
    car = connected(watch=True)
    calls = []

    def fail(response):
        calls.append(response)
        raise KeyError("the user's own fault")

    car.watch("RPM", callback=fail)
    car.start()
    wait_until(lambda: len(calls) >= 2, "two calls")
    assert car.running and car.error is None
    car.stop()
    assert "KeyError" in capsys.readouterr().err


def test_a_lost_route_box_stops_the_watch_and_says_why(connected):
    car = connected("vpw", "--fault", f"disconnect@{MESSAGES_OF_LOGIN + 2}", watch=True)
    car.watch("RPM")
    car.start()
    wait_until(lambda: not car.running, "the watch to stop")
    assert isinstance(car.error, morvel.MorvelError) and car.error.status in (8, 9)
    with pytest.raises(morvel.MorvelError):
        car.query("RPM")
    assert not car.is_connected()
    with pytest.raises(morvel.MorvelError, match="not connected"):
        car.start()


def test_close_ends_the_thread_and_logs_out(connected, plugin):
    car = connected(watch=True)
    car.watch("RPM")
    car.start()
    car.close()
    assert not car._thread.is_alive() and car.status() == morvel.Status.NOT_CONNECTED
    assert plugin.request("RPM=get").status == 8
    with pytest.raises(morvel.MorvelError, match="closed"):
        car.codes()


def test_a_watch_longer_than_a_request_line_is_read_in_lines_the_plugin_takes(connected):
    car = connected(watch=True)
    # As many of the car's commands as take two request lines of at most 255 characters.
    watched = []
    for command in car.supported():
        watched.append(command)
        if len("|".join(each.request for each in watched)) > 300:
            break
    assert len(morvel.connection._lines(each.request for each in watched)) == 2
    seen = set()
    for command in watched:
        car.watch(command, callback=lambda response: seen.add(response.command))
    car.start()
    wait_until(lambda: seen == set(watched), "a reading of each")
    assert car.error is None
    car.stop()


def test_a_reading_the_car_garbles_does_not_starve_the_others(connected):
    # Every frame after the login has a wrong check byte: through the frame
    # adapter each reading ends its call with 17, before the readings after
    # it in PID order. (The packet adapter's records carry no check byte.)
    car = connected("vpw", "--fault", f"corrupt=check@{MESSAGES_OF_LOGIN + 1}", watch=True)
    got: dict[str, list[morvel.Response]] = {"ECT": [], "RPM": []}
    for key in got:
        car.watch(key, callback=lambda response: got[response.command.key].append(response))
    car.start()
    wait_until(lambda: all(len(responses) >= 2 for responses in got.values()), "two rounds of both")
    car.stop()
    assert car.error is None and car.is_connected()
    if not SIMULATION and not PACKET_ADAPTER:
        assert all(response.is_null() for responses in got.values() for response in responses)
