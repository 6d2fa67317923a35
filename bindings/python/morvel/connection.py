"""A connection to the car: the Route Box found, the network logged in, and
queries by command with Responses; Async, the same with a watch that reads
on a thread of its own while other requests go between its rounds.

    import morvel

    with morvel.connect() as car:                  # MORVEL_COM1, then the serial devices
        print(car.protocol_name())                 # J1850 VPW
        rpm = car.query(morvel.commands.RPM)       # a Response
        print(rpm.value, rpm.value.to("1/s"))      # 1103.3 revolutions_per_minute ...
        print(car.query("ect").value.to("degC"))   # names as morvel-host takes them
        for code in car.codes():
            print(code.code, code.description, code.module)
"""

from __future__ import annotations

import contextlib
import glob
import os
import queue
import re
import sys
import threading
import time
import traceback
from collections.abc import Callable
from typing import NamedTuple

from . import plugin as _plugin
from .command_table import Command, commands
from .plugin import Plugin
from .replies import split_codes, split_items
from .responses import (
    FAILURE_TEXTS,
    Cleared,
    Code,
    ModuleInfo,
    MonitorStatus,
    Response,
    TestResult,
    VehicleInfo,
    read_tests05,
    read_tests06,
    value_fields,
)
from .status import MorvelError, NoAnswer, NotOffered, failure_hint, port_device, status_text


class Network(NamedTuple):
    """A vehicle network: the name connect() takes ("vpw"), its name for
    people ("J1850 VPW"), its login request, and what LOGIN_AUTO=get answers
    when it found it ("VPW")."""

    option: str
    name: str
    login: str
    auto_answer: str


# The networks as morvel-host takes them (--network pwm|vpw|iso).
# fmt: off
NETWORKS = (
    Network("pwm", "J1850 PWM",  "LOGIN_PWM=get",   "PWM"),
    Network("vpw", "J1850 VPW",  "LOGIN_VPW=get",   "VPW"),
    Network("iso", "ISO 9141-2", "LOGIN_91412=get", "91412"),
)
# fmt: on
"""The vehicle networks connect() can log in to."""

AUTO_LOGIN = "LOGIN_AUTO=get"


class Status:
    """What a connection is connected to, in python-OBD's manner: status()
    gives one of these texts."""

    NOT_CONNECTED = "Not Connected"
    ROUTE_BOX_CONNECTED = "Route Box Connected"
    CAR_CONNECTED = "Car Connected"


# Statuses after which a session goes on: the vehicle refused or garbled one
# answer (17) or gave none (255). Any other failure is the port's or the
# Route Box's, and the plug-in has closed the port.
_VEHICLE_SIDE = (0, 17, 255)


def serial_devices() -> list[str]:
    """The serial devices of this machine a Route Box may be on, in the
    order connect() tries them: USB serial adapters (/dev/ttyUSB*,
    /dev/ttyACM*), Bluetooth serial links (/dev/rfcomm*), then the built-in
    ports that have a UART behind them (/dev/ttyS*)."""
    if os.name == "nt":
        return []

    def natural(path: str):
        return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", path)]

    found = []
    for pattern in ("/dev/ttyUSB*", "/dev/ttyACM*", "/dev/rfcomm*"):
        found += sorted(glob.glob(pattern), key=natural)
    for device in sorted(glob.glob("/dev/ttyS*"), key=natural):
        # A built-in port without a UART reads type 0.
        try:
            with open(f"/sys/class/tty/{os.path.basename(device)}/type", encoding="ascii") as kind:
                if kind.read().strip() in ("", "0"):
                    continue
        except OSError:
            continue
        found.append(device)
    return found


def _network_of(network: str) -> Network | None:
    wanted = network.strip().lower()
    if wanted == "auto":
        return None
    for row in NETWORKS:
        if wanted in (row.option, row.name.lower(), row.auto_answer.lower()):
            return row
    raise ValueError(f"no network {network!r}: auto, pwm, vpw or iso")


def _candidates(port) -> list[tuple[int, str | None]]:
    """(COM number, device to point MORVEL_COM<n> at or None) for each
    place to look, in order."""
    if port is None:
        places: list[tuple[int, str | None]] = []
        mapped = os.environ.get("MORVEL_COM1", "")
        if mapped:
            places.append((1, None))
        places += [(1, device) for device in serial_devices() if device != mapped]
        return places or [(1, None)]
    if isinstance(port, bool):
        raise ValueError(f"not a port: {port!r}")
    if isinstance(port, int):
        return [(port, None)]
    if isinstance(port, (str, os.PathLike)):
        path = os.fspath(port)
        match = re.fullmatch(r"(?i)com([0-9]+):?", path)
        return [(int(match.group(1)), None)] if match else [(1, path)]
    places = []
    for each in port:
        places += _candidates(each)
    if not places:
        raise ValueError("no port to try")
    return places


class Connection:
    """A connection to the car through the Route Box, made as it is created
    (see morvel.connect, which takes the same arguments): the port found,
    the network logged in, or MorvelError with what to do.

    query(command) reads a command (morvel.commands.RPM, or a name as
    morvel-host takes it, "rpm", "O2S11") into a Response; codes(),
    pending_codes(), clear(), info(), tests(), supported() and modules() ask
    the rest; request(line) runs a line of the plug-in's request language.
    The connection logs out at close(), or at the end of a with block.

    The plug-in's state belongs to the process: one connection at a time,
    and no Plugin requests beside it.
    """

    def __init__(
        self,
        port=None,
        network: str = "auto",
        adapter=None,
        reply_wait: str = "early",
        metric: bool = False,
        *,
        baud: int = 19200,
        module: int | None = None,
    ) -> None:
        if reply_wait not in ("early", "fixed"):
            raise ValueError(f"reply_wait is 'early' or 'fixed', not {reply_wait!r}")
        self.plugin = adapter if isinstance(adapter, Plugin) else Plugin(adapter)
        """The Plugin the connection drives."""
        self.metric = metric
        """Whether responses are converted to metric units."""
        self.reply_wait = reply_wait
        self.network: Network | None = None
        """The Network logged in to."""
        self.port: int = 1
        """The COM number of the Route Box's port."""
        self.device: str = ""
        """The device behind the port ("/dev/ttyUSB0")."""
        self._status = Status.NOT_CONNECTED
        self._module = 0
        self._modules: list[int] | None = None
        self._supported: list[Command] | None = None
        self._login(_candidates(port), _network_of(network), baud)
        if module:
            try:
                self.module = module
            except BaseException:
                self.close()
                raise

    # --- Finding the Route Box and logging in ----------------------------------------

    def _login(self, candidates: list[tuple[int, str | None]], network: Network | None, baud: int) -> None:
        tried = []
        original = os.environ.get("MORVEL_COM1")
        last: MorvelError | None = None
        for port, device in candidates:
            # A port left open (by an earlier session, or a place that held
            # no Route Box) would be used as it is: each place starts closed.
            self.plugin.request("LOGOUT=set")
            if device is not None:
                os.environ[f"MORVEL_COM{port}"] = device
            # The module chosen outlives a logout and a login: every module
            # until the connection chooses one (a plug-in without the
            # setting passes the request over).
            self.plugin.request("MODULE=set|00")
            failure = self._try(port, network, baud)
            if failure is None:
                self.port = port
                self.device = port_device(port)
                return
            if failure.status not in range(1, 10) and failure.status not in (15, 16):
                # The Route Box answered: what failed is the vehicle, the
                # settings or the plug-in, and no other port will do better.
                self.plugin.request("LOGOUT=set")
                self._restore(original)
                raise failure
            tried.append(f"COM{port} is {port_device(port)}: {failure.text or failure.status}")
            last = failure
        self.plugin.request("LOGOUT=set")
        self._restore(original)
        assert last is not None
        if len(tried) == 1:
            raise last
        raise MorvelError(
            last.status,
            last.reply,
            message="no Route Box found; tried " + "; ".join(tried),
            hint="connect the Route Box and give its device: morvel.connect(port='/dev/ttyUSB0'), or set MORVEL_COM1",
        )

    @staticmethod
    def _restore(original: str | None) -> None:
        if original is None:
            os.environ.pop("MORVEL_COM1", None)
        else:
            os.environ["MORVEL_COM1"] = original

    def _try(self, port: int, network: Network | None, baud: int) -> MorvelError | None:
        """Logs in on COM<port>: None when the vehicle answered, else the error."""
        plugin = self.plugin
        reply = plugin.request(f"PORT_NUM=set|{port}|PORT_BAUD=set|{baud}")
        if reply.status == 10:
            raise ValueError(f"port {port} refused: ports are 1 to 8")
        if reply.status == 11:
            raise ValueError(f"line rate {baud} refused: use 19200, 38400 or 57600")
        wait = plugin.request(f"REPLY_WAIT=set|{self.reply_wait}")
        if wait.status != 0 or (self.reply_wait == "early" and wait.text != "REPLY_WAIT=early|"):
            return MorvelError(
                wait.status,
                wait.text,
                message=f"the plug-in does not offer early replies (REPLY_WAIT=set|early answered {wait.text!r})",
                hint="connect with reply_wait='fixed'",
            )
        where = (network.name if network else "the network that answers") + f" on COM{port}"
        line = network.login if network else AUTO_LOGIN
        reply = plugin.request(line)
        key = line.split("=")[0]
        answer = next((item.value for item in reply.items if item.key == key), "")
        if network is not None and reply.status == 0 and answer == "True":
            self.network = network
        elif network is None and reply.status == 0:
            self.network = next((row for row in NETWORKS if row.auto_answer == answer), None)
        if self.network is not None:
            self._status = Status.CAR_CONNECTED
            return None
        if answer == "False" and reply.status in (0, 255):
            self._status = Status.ROUTE_BOX_CONNECTED
            if network is None:
                message = "no vehicle answered on J1850 PWM, J1850 VPW or ISO 9141-2 on COM" + str(port)
                hint = "check the ignition, or name the network: morvel.connect(network='pwm'|'vpw'|'iso')"
            else:
                message = f"login to {where} failed: the vehicle gave no answer"
                hint = "check the ignition and the network (network='pwm'|'vpw'|'iso')"
            return MorvelError(reply.status, reply.text, message=message, hint=hint)
        text = status_text(reply.status) or "no network answer"
        return MorvelError(
            reply.status,
            reply.text,
            message=f"login to {where} failed: status {reply.status} ({text})",
            hint=failure_hint(reply.status, port, "in"),
        )

    # --- State ---------------------------------------------------------------------

    def is_connected(self) -> bool:
        """Whether the car is connected: logged in, and no failure of the
        port or the Route Box since."""
        return self._status == Status.CAR_CONNECTED

    def status(self) -> str:
        """Status.CAR_CONNECTED, Status.ROUTE_BOX_CONNECTED or Status.NOT_CONNECTED."""
        return self._status

    def protocol_name(self) -> str:
        """The network logged in to: "J1850 PWM", "J1850 VPW", "ISO 9141-2"
        ("" when not connected)."""
        return self.network.name if self.network and self.is_connected() else ""

    def protocol_id(self) -> str:
        """The network as the plug-in names it: "PWM", "VPW", "91412"."""
        return self.network.auto_answer if self.network and self.is_connected() else ""

    def port_name(self) -> str:
        """The port and its device: "COM1 (/dev/ttyUSB0 (from MORVEL_COM1))"."""
        return f"COM{self.port} ({self.device})"

    # --- The calls -------------------------------------------------------------------

    def _call(self, function: Callable, *arguments):
        """Runs a step that calls the plug-in (Async: on its thread)."""
        return function(*arguments)

    def _request(self, line: str) -> _plugin.Reply:
        """One line; a failure of the port or the Route Box raises
        MorvelError with the host's hint and ends the connection."""
        if self._status == Status.NOT_CONNECTED:
            raise MorvelError(8, "", message="not connected", hint="connect again: morvel.connect()")
        login = self.plugin.login
        reply = self.plugin.request(line)
        if reply.status not in _VEHICLE_SIDE:
            if 1 <= reply.status <= 9 or reply.status in (15, 16):
                self._status = Status.NOT_CONNECTED
            raise MorvelError(
                reply.status, reply.text, self.port, hint=failure_hint(reply.status, self.port, login)
            )
        return reply

    def request(self, line: str) -> _plugin.Reply:
        """Runs one line of the plug-in's request language and returns its
        Reply (items, status, text); a failure of the port or the Route Box
        raises MorvelError."""
        return self._call(self._request, line)

    # --- Queries -------------------------------------------------------------------

    @staticmethod
    def command_of(command) -> Command:
        """The Command of a Command or a name ("rpm", "SPEED", "O2S11");
        ValueError for one the plug-in does not read."""
        found = command if isinstance(command, Command) else commands.find(command)
        if found is None:
            raise ValueError(f"no command {command!r} (see morvel.commands)")
        if not found.readable:
            raise ValueError(f"the plug-in does not read {found.name} ({found.key}): it only lists it")
        return found

    def query(self, command, force: bool = False, *, module: int | None = None) -> Response:
        """Reads a command once: a Response (is_null() when the vehicle did
        not answer). command is a Command or any of its names, as
        morvel-host takes them ("rpm", "MPH", "O2S11") or python-OBD's
        ("ENGINE_LOAD"). module reads one module's answer alone (needs a
        plug-in that knows MODULE=set). force is taken for python-OBD's sake:
        every command is asked, supported or not."""
        wanted = self.command_of(command)
        return self._call(self._query, wanted, module)

    def _query(self, command: Command, module: int | None) -> Response:
        with self._module_chosen(module):
            reply = self._request(command.request)
        item = next((item for item in reversed(reply.items) if item.key == command.key), None)
        # A reading the vehicle garbled (17) or left unanswered (255) is a null response.
        text = item.value if item is not None and reply.status == 0 else ""
        chosen = module if module else (self._module or None)
        return Response(command, text, module=chosen, metric=self.metric)

    def supports(self, command) -> bool:
        """Whether the vehicle lists the command and query() reads it."""
        wanted = commands.find(command) if not isinstance(command, Command) else command
        return wanted is not None and wanted in self.supported()

    @property
    def supported_commands(self) -> set:
        """supported() as a set, as python-OBD names it."""
        return set(self.supported())

    def supported(self, refresh: bool = False) -> list[Command]:
        """The mode 01 commands the vehicle lists that query() reads, in PID
        order, from its support lists (those of PIDs 0x00, 0x20 and 0x40, as
        far as each names the next); with several modules known (modules()),
        every module's. Read once, then kept (refresh reads them again).
        Raises NoAnswer when the vehicle does not answer the first list.
        VIN and CALIBRATION_ID are read by query() too."""
        if self._supported is None or refresh:
            self._supported = self._call(self._read_supported)
        return list(self._supported)

    def _read_supported(self) -> list[Command]:
        modules = [self._module] if self._module else (self._known_modules() or [0])
        keys: set[str] = set()
        for module in modules:
            with self._module_chosen(module or None):
                keys |= self._listed_keys()
        return [command for command in commands.readable() if command.pid is not None and command.key in keys]

    def _listed_keys(self) -> set[str]:
        found: set[str] = set()
        key: str | None = "SUP-0101-0120"
        following = {"SUP-0101-0120": "SUP-0121-0140", "SUP-0121-0140": "SUP-0141-0160"}
        while key:
            reply = self._request(f"{key}=get")
            value = next((item.value for item in reply.items if item.key == key), "")
            if reply.status != 0 or not value.startswith(","):
                if key == "SUP-0101-0120":
                    raise NoAnswer(key, reply.text)
                break
            listed = set(value_fields(value))
            found |= listed
            key = following.get(key) if following.get(key) in listed else None
        return found

    # --- Modules ---------------------------------------------------------------------

    def modules(self) -> list[int]:
        """The addresses of the modules that answered since the login (0x10
        the engine, 0x18 the transmission, ...), ascending; NotOffered from a
        plug-in that does not know MODULES=get."""
        return self._call(self._read_modules)

    def _read_modules(self) -> list[int]:
        reply = self._request("MODULES=get")
        item = next((item for item in reply.items if item.key == "MODULES"), None)
        if item is None:
            raise NotOffered("MODULES=get")
        return [int(field, 16) for field in value_fields(item.value) if re.fullmatch(r"[0-9A-Fa-f]{2}", field)]

    def _known_modules(self) -> list[int] | None:
        """modules() when the plug-in knows them, else None."""
        try:
            modules = self._read_modules()
        except NotOffered:
            return None
        return modules or None

    @property
    def module(self) -> int | None:
        """The module whose answers alone are read (0x18), or None for every
        module (the default). Setting it needs a plug-in that knows
        MODULE=set (NotOffered otherwise); ValueError for an address it
        refuses."""
        return self._module or None

    @module.setter
    def module(self, address: int | None) -> None:
        self._call(self._set_module, address or 0)
        self._supported = None

    def _set_module(self, address: int) -> None:
        if not isinstance(address, int) or isinstance(address, bool) or not 0 <= address <= 0xFF:
            raise ValueError(f"a module is an address from 0x01 to 0xFF, not {address!r}")
        reply = self.plugin.request(f"MODULE=set|{address:02X}")
        item = next((item for item in reply.items if item.key == "MODULE"), None)
        if item is None and reply.status == 0:
            raise NotOffered("MODULE=set")
        if reply.status != 0:
            raise ValueError(f"module {address:02X} refused: {status_text(reply.status) or reply.status}")
        self._module = address

    @contextlib.contextmanager
    def _module_chosen(self, module: int | None):
        """For one step, reads that module's answers alone (None: as set)."""
        if not module or module == self._module:
            yield
            return
        before = self._module
        self._set_module(module)
        try:
            yield
        finally:
            self._set_module(before)

    # --- Codes, clear, information, tests ------------------------------------------

    def codes(self) -> list[Code]:
        """The stored trouble codes, each a Code (code, description) with its
        module: module by module when the plug-in knows the modules, else
        every module's at once (module None). [] when the car answered that
        none are stored; NoAnswer when no module answered (the plug-in's
        "No Codes", "No Server Response", ...)."""
        return self._call(self._read_codes, "DTC03")

    def pending_codes(self) -> list[Code]:
        """The pending trouble codes (mode 07), as codes() gives them."""
        return self._call(self._read_codes, "DTC07")

    def _read_codes(self, key: str) -> list[Code]:
        modules = [self._module] if self._module else (self._known_modules() or [0])
        found = []
        silent = None
        answered = False
        for module in modules:
            with self._module_chosen(module or None):
                reply = self._request(f"{key}=get")
            value = next((item.value for item in reply.items if item.key == key), None)
            codes, note = split_codes(value or "")
            # "No Codes" is what the plug-in writes when no module answered at
            # all (or not the module chosen); a car without codes answers with
            # an empty list. Read module by module, a module that keeps no
            # codes of this kind may stay silent while the others answer.
            if value is None or reply.status != 0 or (not codes and note):
                silent = reply
                continue
            answered = True
            found += [Code(code, module=module or None) for code in codes]
        if not answered and modules != [0] and not self._module:
            # No module answered alone: the vehicle as a whole may still
            # (canned answers, a module the lists did not name).
            with self._module_chosen(None):
                reply = self._request(f"{key}=get")
            value = next((item.value for item in reply.items if item.key == key), None)
            codes, note = split_codes(value or "")
            if value is not None and reply.status == 0 and (codes or not note):
                return [Code(code) for code in codes]
            silent = reply
        if not answered:
            raise NoAnswer(key, silent.text if silent is not None else "")
        return found

    def clear(self) -> Cleared:
        """Clears the trouble codes and the freeze frame of every module (mode
        04): a Cleared, true when the vehicle confirmed it, with the
        plug-in's answer as text."""
        return self._call(self._clear)

    def _clear(self) -> Cleared:
        reply = self._request("CLEAR04=get")
        item = next((item for item in reply.items if item.key == "CLEAR04"), None)
        self._supported = None
        return Cleared(item.value if item is not None else (status_text(reply.status) or "no answer"))

    def info(self) -> VehicleInfo:
        """What the vehicle reports about itself: the VIN, the calibration
        identifiers, the monitor status (MonitorStatus, with each readiness
        monitor by name) and the stored and pending codes, for the vehicle
        as a whole and for each module the plug-in knows. A part the vehicle
        did not answer is None."""
        return self._call(self._read_info)

    def _module_info(self, module: int | None) -> ModuleInfo:
        codes = []
        with self._module_chosen(module):
            status = self._query(commands.STATUS, None)
            vin = self._query(commands.VIN, None)
            calid = self._query(commands.CALIBRATION_ID, None)
            for key in ("DTC03", "DTC07"):
                try:
                    codes.append(self._read_codes(key))
                except NoAnswer:
                    codes.append(None)
        return ModuleInfo(
            module,
            None if vin.is_null() else vin.value,
            None if calid.is_null() else list(calid.values),
            status.value if isinstance(status.value, MonitorStatus) else None,
            codes[0],
            codes[1],
        )

    def _read_info(self) -> VehicleInfo:
        whole = self._module_info(self._module or None)
        modules = {}
        known = [self._module] if self._module else self._known_modules()
        for module in known or [None]:
            modules[module] = whole if (module or None) == (self._module or None) else self._module_info(module)
        network = self.network.name if self.network else ""
        return VehicleInfo(
            network, f"COM{self.port}", whole.vin, whole.calibration_ids, whole.status, whole.codes,
            whole.pending_codes, modules,
        )  # fmt: skip

    def tests(self) -> list[TestResult]:
        """The on-board test results: the monitors' tests (mode 06) and the
        oxygen sensors' (mode 05), as TestResults in the plug-in's order,
        each with its module when several list tests (else the module
        chosen, or None); [] for a vehicle that has none ("Not Supported").
        NotOffered from a plug-in that does not know TESTS06=get; NoAnswer
        when the vehicle did not answer (or the results were more than one
        reply item holds: "Too Many Results")."""
        return self._call(self._read_tests)

    def _read_tests(self) -> list[TestResult]:
        results: list[TestResult] = []
        for key, read in (("TESTS06", read_tests06), ("TESTS05", read_tests05)):
            reply = self._request(f"{key}=get")
            item = next((item for item in reply.items if item.key == key), None)
            if item is None and reply.status == 0:
                raise NotOffered(f"{key}=get")
            fields = value_fields(item.value if item is not None else "")
            if fields == ["Not Supported"] or (not fields and reply.status == 0):
                continue
            # A failure text, or "Too Many Results" (more than one reply item holds).
            if reply.status != 0 or (len(fields) == 1 and fields[0] in FAILURE_TEXTS + ("Too Many Results",)):
                raise NoAnswer(key, reply.text)
            results += read(fields, self._module or None)
        return results

    # --- The end -----------------------------------------------------------------------

    def close(self) -> None:
        """Logs out (every stream ends, the port closes). Safe to call more
        than once."""
        if self._status != Status.NOT_CONNECTED or self.plugin.login != "none":
            self._status = Status.NOT_CONNECTED
            with contextlib.suppress(Exception):
                self.plugin.request("LOGOUT=set")

    def __enter__(self):
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.protocol_name() or self._status} on {self.port_name()}>"


# The longest request line the plug-in reads.
_LINE_MOST = 255


def _lines(requests) -> list[str]:
    """The requests joined into as few lines as the plug-in's line length allows."""
    lines: list[str] = []
    for request in requests:
        if lines and len(lines[-1]) + 1 + len(request) <= _LINE_MOST:
            lines[-1] += "|" + request
        else:
            lines.append(request)
    return lines


class _Job:
    """A step for the watch's thread, and its outcome."""

    def __init__(self, function: Callable, arguments: tuple) -> None:
        self.function = function
        self.arguments = arguments
        self.done = threading.Event()
        self.result = None
        self.error: BaseException | None = None

    def run(self) -> None:
        try:
            self.result = self.function(*self.arguments)
        except BaseException as error:  # handed to the caller's thread
            self.error = error
        self.done.set()


_CLOSE = object()


class Async(Connection):
    """A Connection whose plug-in calls all run on one thread of its own,
    with a watch that does not block.

        car = morvel.Async()                       # or morvel.connect(watch=True)
        car.watch(morvel.commands.RPM)
        car.watch("ECT", callback=print)           # called on the watch's thread
        car.start()                                # rounds of readings, as fast as the car answers
        print(car.query(morvel.commands.RPM))      # the latest Response, at once
        print(car.codes())                         # runs between two rounds
        car.stop(); car.close()

    watch() adds a command (and a callback for each of its Responses),
    unwatch() takes it away; start() begins the rounds, stop() ends them.
    Each round reads every watched command once, in one call of the
    plug-in; interval (milliseconds, from the start of one round to the
    next) 0 means as fast as the car answers, as morvel-host's --interval 0.
    query() of a watched command gives its latest Response at once (a null
    one before the first); every other request (query of another command,
    codes, clear, info, ...) waits for the end of the round in progress and
    runs before the next. A failure of the port or the Route Box stops the
    watch; .error holds it and query() of a watched command raises it.
    """

    def __init__(self, *arguments, interval: int = 0, **options) -> None:
        if not isinstance(interval, int) or isinstance(interval, bool) or interval < 0:
            raise ValueError(f"the interval is a number of milliseconds, not {interval!r}")
        self.interval = interval
        """Milliseconds from the start of one round to the next (0: as fast as the car answers)."""
        self.error: BaseException | None = None
        """The failure that stopped the watch, or None."""
        self._watched: dict[Command, list[Callable]] = {}
        self._latest: dict[Command, Response] = {}
        self._guard = threading.Lock()
        self._running = False
        self._jobs: queue.SimpleQueue = queue.SimpleQueue()
        self._thread: threading.Thread | None = None
        super().__init__(*arguments, **options)
        self._readings: list[tuple[str, float]] = []
        self._take = _plugin._Callback(self._take_reading)
        self._thread = threading.Thread(target=self._serve, name="morvel-watch", daemon=True)
        self._thread.start()

    # --- The thread ------------------------------------------------------------------

    def _call(self, function: Callable, *arguments):
        if self._thread is None or threading.current_thread() is self._thread:
            return function(*arguments)
        if not self._thread.is_alive():
            raise MorvelError(8, "", message="the connection is closed", hint="connect again: morvel.connect()")
        job = _Job(function, arguments)
        self._jobs.put(job)
        job.done.wait()
        if job.error is not None:
            raise job.error
        return job.result

    def _serve(self) -> None:
        next_round = time.monotonic()
        while True:
            with self._guard:
                watching = self._running and bool(self._watched)
            try:
                if not watching:
                    job = self._jobs.get()
                else:
                    job = self._jobs.get(timeout=max(0.0, next_round - time.monotonic()))
            except queue.Empty:
                job = None
            if job is _CLOSE:
                return
            if job is not None:
                job.run()
                continue
            with self._guard:
                watching = self._running and bool(self._watched)
            if not watching:
                continue  # woken by start() with nothing to watch, or stopped
            started = time.monotonic()
            self._round()
            # A round that took longer than the interval is followed at once.
            next_round = max(started + self.interval / 1000, time.monotonic())

    def _take_reading(self, reply: int, status: int) -> int:
        # Runs inside OMGetData: keeps the reading and its time, nothing more.
        text = _plugin.ctypes.string_at(reply)
        if text:
            self._readings.append((text.decode("latin-1"), time.time()))
        return 0

    def _round(self) -> None:
        with self._guard:
            watched = dict((command, list(callbacks)) for command, callbacks in self._watched.items())
        self._readings = []
        status = 0
        remaining = list(watched)
        while remaining:
            before = len(self._readings)
            for line in _lines(dict.fromkeys(command.request for command in remaining)):
                try:
                    status = self.plugin._call(line, self._take)
                except Exception as error:  # the line itself was refused by the binding
                    self._fail(error)
                    return
                if status != 0:
                    break
            # A reading the vehicle refused or garbled (17, 255) ends the call
            # before the later ones: those are asked again in this round, so
            # that one command cannot starve the others.
            read = {item.key for text, _ in self._readings[before:] for item in split_items(text)}
            left = [command for command in remaining if command.key not in read]
            if status == 0 or status not in _VEHICLE_SIDE or len(left) == len(remaining):
                break
            remaining = left
        by_key = {command.key: command for command in watched}
        module = self._module or None
        taken: list[Response] = []
        for text, when in self._readings:
            for item in split_items(text):
                command = by_key.get(item.key)
                if command is not None:
                    taken.append(Response(command, item.value, time=when, module=module, metric=self.metric))
        if status not in _VEHICLE_SIDE:
            if 1 <= status <= 9 or status in (15, 16):
                self._status = Status.NOT_CONNECTED
            login = "lost" if self._status == Status.NOT_CONNECTED else "in"
            self._fail(
                MorvelError(status, self.plugin._text(), self.port, hint=failure_hint(status, self.port, login))
            )
        with self._guard:
            for response in taken:
                self._latest[response.command] = response
        for response in taken:
            for callback in watched.get(response.command, ()):
                try:
                    callback(response)
                except Exception:
                    # A callback's fault is its own: said, and the watch goes on.
                    print(f"morvel: the callback of {response.command.name} raised:", file=sys.stderr)
                    traceback.print_exc()

    def _fail(self, error: BaseException) -> None:
        with self._guard:
            self.error = error
            self._running = False

    # --- The watch -------------------------------------------------------------------

    def watch(self, command, callback: Callable[[Response], object] | None = None, force: bool = False) -> None:
        """Adds a command to the watch (a Command or any of its names), and
        callback, called with each of its Responses on the watch's thread.
        Takes effect at the next round, also while the watch runs. force is
        taken for python-OBD's sake."""
        wanted = self.command_of(command)
        with self._guard:
            callbacks = self._watched.setdefault(wanted, [])
            if callback is not None and callback not in callbacks:
                callbacks.append(callback)

    def unwatch(self, command, callback: Callable | None = None) -> None:
        """Takes a command off the watch, or only that callback of it."""
        wanted = self.command_of(command)
        with self._guard:
            if callback is None:
                self._watched.pop(wanted, None)
                self._latest.pop(wanted, None)
            elif callback in self._watched.get(wanted, []):
                self._watched[wanted].remove(callback)

    def unwatch_all(self) -> None:
        """Takes every command off the watch."""
        with self._guard:
            self._watched.clear()
            self._latest.clear()

    def watched(self) -> list[Command]:
        """The commands on the watch."""
        with self._guard:
            return list(self._watched)

    def start(self) -> None:
        """Begins the rounds of readings (again after stop() or a failure)."""
        if not self.is_connected():
            raise MorvelError(8, "", message="not connected", hint="connect again: morvel.connect()")
        with self._guard:
            self.error = None
            self._running = True
        self._jobs.put(None)  # wakes the thread

    def stop(self) -> None:
        """Ends the rounds once the one in progress is over; returns then."""
        with self._guard:
            self._running = False
        self._call(lambda: None)

    @property
    def running(self) -> bool:
        """Whether the rounds go on."""
        with self._guard:
            return self._running

    @contextlib.contextmanager
    def paused(self):
        """A with block in which the watch stands still, and then goes on if it ran."""
        was = self.running
        self.stop()
        try:
            yield
        finally:
            if was:
                self.start()

    def query(self, command, force: bool = False, *, module: int | None = None) -> Response:
        """A watched command: its latest Response at once (a null Response
        before the first reading; the failure that stopped the watch is
        raised). Any other: read between two rounds, as Connection.query()."""
        wanted = self.command_of(command)
        if module is None:
            with self._guard:
                if wanted in self._watched:
                    if self.error is not None:
                        raise self.error
                    latest = self._latest.get(wanted)
                    return latest if latest is not None else Response(wanted, "", module=self._module or None)
        return self._call(self._query, wanted, module)

    def close(self) -> None:
        """Stops the watch, logs out and ends the thread."""
        if self._thread is not None and self._thread.is_alive() and threading.current_thread() is not self._thread:
            with self._guard:
                self._running = False
            with contextlib.suppress(Exception):
                self._call(Connection.close, self)
            self._jobs.put(_CLOSE)
            self._thread.join()
        else:
            Connection.close(self)


def connect(
    port=None,
    network: str = "auto",
    adapter=None,
    reply_wait: str = "early",
    metric: bool = False,
    *,
    baud: int = 19200,
    module: int | None = None,
    watch: bool = False,
    interval: int = 0,
) -> Connection:
    """Finds the Route Box, logs in to the car and returns the Connection
    (an Async one with watch=True); raises MorvelError with what to do when
    it cannot.

    port        where the Route Box is: a COM number (1: the device named by
                MORVEL_COM1, else /dev/ttyS0), a device ("/dev/ttyUSB0"), or
                a list of them to try in order; None tries MORVEL_COM1's
                device, then serial_devices(). A device found is kept in
                MORVEL_COM1 for the connection's logins.
    network     "auto" (the first that answers: J1850 PWM, J1850 VPW, then
                ISO 9141-2, which takes a few seconds), or "pwm", "vpw", "iso"
    adapter     the plug-in to drive: None for the library morvel.Plugin()
                loads, a library's path, or a Plugin (the Route Box protocol,
                frame or packet, is the library's, chosen when it is built)
    reply_wait  "early": each answer is taken as soon as it is whole (several
                times the readings a second); "fixed": the plug-in's fixed
                50 ms steps
    metric      responses in metric units (°C, km/h, kPa, g/s, ...) instead
                of the plug-in's US units; with pint, .to() converts either
    baud        the line rate to the Route Box: 19200, 38400 or 57600
    module      read one module's answers alone (0x18), see Connection.module
    watch       return an Async, whose watch reads every interval ms (0: as
                fast as the car answers)
    """
    options = dict(baud=baud, module=module)
    if watch:
        return Async(port, network, adapter, reply_wait, metric, interval=interval, **options)
    return Connection(port, network, adapter, reply_wait, metric, **options)


__all__ = ["AUTO_LOGIN", "Async", "Connection", "NETWORKS", "Network", "Status", "connect", "serial_devices"]
