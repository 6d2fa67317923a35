"""The plug-in's status codes and their texts, and the error that carries one."""

from __future__ import annotations

import os
import stat

# The text of each status from 0 to 18, as include/morvel/morvel.h gives them
# (the binding's tests hold this copy against the header). 255, a login that
# got no positive answer from the vehicle network, has no text.
STATUS_TEXTS = (
    "No Errors",                              # 0
    "Comm Port error 55. Port already open",  # 1
    "Comm Port open I/O",                     # 2
    "Comm Port set time outs",                # 3
    "Comm Port set buffers",                  # 4
    "Comm Port purge buffers",                # 5
    "Comm Port get state",                    # 6
    "Comm Port close I/O",                    # 7
    "Comm Port send",                         # 8
    "Comm Port recv.",                        # 9
    "Comm Port number",                       # 10
    "Comm Port baud",                         # 11
    "Comm Port reserved",                     # 12
    "Datalist size under 5",                  # 13
    "Datalist size over 255",                 # 14
    "Route Box no response",                  # 15
    "Route Box invalid response",             # 16
    "Network invalid response",               # 17
    "Invalid stream size",                    # 18
    "Network not offered by the Route Box",   # 19
)


def status_text(status: int) -> str | None:
    """The text of a status, for people; None for a status without one."""
    return STATUS_TEXTS[status] if 0 <= status < len(STATUS_TEXTS) else None


def _not_a_serial_device(path: str) -> str:
    """Why path cannot be the Route Box's serial device ("" when it may be)."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return "does not exist"
    except OSError as error:
        return f"cannot be read: {error.strerror}"
    if stat.S_ISREG(mode):
        return "is a regular file, not a serial device"
    if stat.S_ISDIR(mode):
        return "is a directory, not a serial device"
    if not stat.S_ISCHR(mode):
        return "is not a serial device"
    return ""


def device_hint(status: int, port: int = 1) -> str | None:
    """What to do about a port that would not open, or a link that failed
    because the device behind COM<port> is missing or is no serial device:
    the same hint morvel-host gives. None when the status has no such cause.

    On Linux, COMn is the device named by MORVEL_COM<n> (when set and not
    empty), else /dev/ttyS<n-1>."""
    if os.name == "nt":
        return None
    variable = f"MORVEL_COM{port}"
    mapped = os.environ.get(variable, "")
    device = mapped or f"/dev/ttyS{port - 1}"
    wrong = _not_a_serial_device(device)
    # After a port that would not open, the next request fails in the send
    # or the read (8, 9) or hears no Route Box (15): the cause is the device.
    if not (1 <= status <= 6 or (status in (8, 9, 15) and wrong)):
        return None
    described = f"{device} (from {variable})" if mapped else device
    return (
        f"COM{port} is {described}" + (f", which {wrong}" if wrong else "") + f"; set {variable} to the Route "
        f"Box's serial device (for example {variable}=/dev/ttyUSB0) or choose another port"
    )


def port_device(port: int) -> str:
    """The device the plug-in opens for COM<port>, and where that came from:
    "/dev/ttyUSB0 (from MORVEL_COM1)", "/dev/ttyS0"."""
    variable = f"MORVEL_COM{port}"
    mapped = os.environ.get(variable)
    device = mapped or f"/dev/ttyS{port - 1}"
    if mapped is None:
        return device
    return device + (f" ({variable} is empty)" if mapped == "" else f" (from {variable})")


# Before a login the port is closed: what a request that needs it then hears.
LOGIN_FIRST = (
    "no login came before it, so the port is closed: connect first (morvel.connect()) or send a login "
    "(LOGIN_AUTO=get, LOGIN_VPW=get, LOGIN_PWM=get or LOGIN_91412=get)"
)


# After a failure of the port the plug-in closes it until the next login.
LOGIN_AGAIN = "an earlier failure closed the port: log in again (or connect again)"


def failure_hint(status: int, port: int = 1, login: str = "in") -> str | None:
    """What to do about a failure of the port or the Route Box, as
    morvel-host says it: the device hint (device_hint) when the device
    behind the port is missing or no serial device; before any login, that
    one must come first (login "none"), or, after a failure closed the
    port (login "lost"), that one must come again; otherwise what the status
    points at (nothing
    answered: the Route Box's power; the line failed: the cable; a device
    that does not answer like a Route Box: the port and the line rate).
    None for a status without such a cause."""
    hint = device_hint(status, port)
    if hint is not None:
        return hint
    if os.name == "nt":
        return None
    device = port_device(port)
    if status in (8, 9) and login == "none":
        return LOGIN_FIRST
    if status in (8, 9) and login == "lost":
        return LOGIN_AGAIN
    if status == 15:
        return f"nothing answered on {device}; check that the Route Box is connected and powered"
    if status in (8, 9):
        return f"the line to the Route Box on {device} failed; check the cable"
    if status == 16:
        return f"the device on {device} did not answer like a Route Box; check the port and the line rate (baud)"
    return None


class MorvelError(Exception):
    """A request that the plug-in ended with a failure status, or a
    connection that could not be made.

    status is the number OMGetData returned, text its text (None for 255),
    reply what the reply held (a failed reading leaves its key, "RPM=") and
    hint what to do about it: for a missing device or one that is no serial
    device, see device_hint; from a Plugin, None otherwise; from a
    connection, also what morvel-host says for the other failures of the
    port and the Route Box (failure_hint) and for a vehicle that did not
    answer. Failures of the vehicle itself in a reading (no answer, no
    codes) are not errors: they come inside the reply items with status 0.
    """

    def __init__(
        self,
        status: int,
        reply: str = "",
        port: int | None = None,
        *,
        hint: str | None = None,
        message: str | None = None,
    ) -> None:
        self.status = status
        self.text = status_text(status)
        self.reply = reply
        self.hint = hint if hint is not None else device_hint(status, port) if port is not None else None
        if message is None:
            message = f"status {status}" + (f": {self.text}" if self.text is not None else "")
            if reply:
                message += f" (reply {reply!r})"
        if self.hint:
            message += f"; {self.hint}"
        super().__init__(message)


class NotOffered(Exception):
    """The plug-in does not know a keyword the binding needs for this
    (MODULES=get, MODULE=set, TESTS06=get, ...): it is older than that
    feature. keyword is the request it did not know."""

    def __init__(self, keyword: str) -> None:
        self.keyword = keyword
        super().__init__(f"the plug-in does not know {keyword}: it is older than this feature")


class NoAnswer(Exception):
    """The vehicle answered a read that needs its answer with a failure text
    instead ("TIMEOUT", "No Client Response", ...): key is what was read,
    reply the reply text."""

    def __init__(self, key: str, reply: str) -> None:
        self.key = key
        self.reply = reply
        super().__init__(f"the vehicle did not answer {key} (reply {reply!r})")
