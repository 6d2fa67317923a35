"""The plug-in loaded through ctypes, and its live streams as iterators."""

from __future__ import annotations

import ctypes
import os
import queue
import threading
import weakref
from collections.abc import Callable, Iterable, Iterator

from . import parameters
from .command_table import commands
from .replies import Codes, Item, Reading, Reply, split_codes, split_items
from .status import MorvelError, NoAnswer, failure_hint

# The sizes the plug-in relies on (MORVEL_REPLY_CAPACITY, MORVEL_CAPS_CAPACITY).
REPLY_CAPACITY = 4096
CAPS_CAPACITY = 245

LIBRARY_VARIABLE = "MORVEL_LIBRARY"
DEFAULT_LIBRARY = "morvel.dll" if os.name == "nt" else "libmorvel.so"

# The host's callback has the calling convention of the exports: stdcall on
# Windows, the C convention elsewhere. The reply is passed as an address so
# that the callback can write into the very buffer.
_FUNCTYPE = ctypes.WINFUNCTYPE if os.name == "nt" else ctypes.CFUNCTYPE
_Callback = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32)
_NO_CALLBACK = ctypes.cast(None, _Callback)

# The shortest request line, made of delimiters alone: it holds no command, so
# the plug-in goes straight to polling the streams it still has.
_POLL_LINE = "|||||"
# What the host writes into the reply during a reading's callback to end the
# stream just reported.
_STOP = b"Stop\0"


# The reply keys read() reads (STAT12, streamed only, and the PIDs the
# plug-in only lists are not among them).
_READ_KEYS = frozenset(
    command.key for command in commands if command.once is not None and not command.key.startswith("SUP-")
)


def installed_library() -> str | None:
    """The library installed with this binding (`cmake --install`, the
    Debian package), by its path from the binding's own folder; None in a
    checkout, or when that file is not there."""
    try:
        from ._installed import LIBRARY
    except ImportError:
        return None
    path = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY))
    return path if os.path.exists(path) else None


def _load(path: str):
    if os.name == "nt":
        # The 32-bit DLL, by its decorated stdcall names; a 32-bit Python only.
        library = ctypes.WinDLL(path)
        return library, getattr(library, "_OMGetCaps@4"), getattr(library, "_OMGetData@12")
    library = ctypes.CDLL(path)
    return library, library.OMGetCaps, library.OMGetData


def _check_key(key: str) -> None:
    if not isinstance(key, str) or not key or any(c in key for c in "|= \0") or not key.isascii():
        raise ValueError(f"not a parameter word: {key!r} (RPM, ECT, MPH, ...)")


class Plugin:
    """The morvel plug-in, loaded from path; else the library installed with
    this binding; else the library named by the MORVEL_LIBRARY environment
    variable; else by its plain name (libmorvel.so or morvel.dll) from the
    system's library path.

    Readings are in the plug-in's US units; with metric=True, read() and
    watch() convert them (°C, km/h, km, kPa, g/s, Pa) unless a call says
    otherwise.

    The plug-in's state (port, login, streams) belongs to the process, not to
    this object: use one Plugin per process. Its calls must not overlap: a
    call from another thread while one runs raises RuntimeError, and so does
    any request while a stream is open.
    """

    def __init__(self, path: str | os.PathLike | None = None, *, metric: bool = False) -> None:
        if path is not None:
            self.path = os.fspath(path)
        else:
            self.path = installed_library() or os.environ.get(LIBRARY_VARIABLE) or DEFAULT_LIBRARY
        self.metric = metric
        try:
            self._library, self._get_caps, self._get_data = _load(self.path)
        except (OSError, AttributeError) as error:
            raise OSError(
                f"cannot load the morvel plug-in {self.path!r} (pass its path or set {LIBRARY_VARIABLE}): {error}"
            ) from error
        self._get_caps.argtypes = [ctypes.POINTER(ctypes.c_char)]
        self._get_caps.restype = ctypes.c_int32
        self._get_data.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char), _Callback]
        self._get_data.restype = ctypes.c_int32
        self._reply = ctypes.create_string_buffer(REPLY_CAPACITY)
        self._lock = threading.Lock()
        self._open_stream: weakref.ref | None = None
        # The port the plug-in was last set to (its own default is COM1), for
        # the hint a failure of its device gets.
        self.port = 1
        # Whether a login holds the port open: "none" before any, "in" after
        # one the vehicle answered, "lost" after a failure closed the port or
        # a login failed. Only the hint of an error reads it.
        self.login = "none"

    def caps(self) -> list[str]:
        """The capability string's items ("ABOUT=get", "PORT_NUM=,get,set,", ...)."""
        caps = ctypes.create_string_buffer(CAPS_CAPACITY)
        self._get_caps(caps)
        return [item for item in caps.value.decode("latin-1").split("|") if item]

    def request(self, line: str) -> Reply:
        """Runs one request line without a callback and returns its items and
        status; a failure status is returned, not raised. Live parameters are
        read once, streams included."""
        self._check_no_stream()
        status = self._call(line, _NO_CALLBACK)
        text = self._text()
        items = split_items(text)
        # The plug-in answers a PORT_NUM request with the port it now uses.
        for item in items:
            if item.key == "PORT_NUM" and item.value.isdigit():
                self.port = int(item.value)
            elif item.key.startswith("LOGIN_"):
                self.login = "lost" if item.value in ("False", "") else "in"
            elif item.key == "LOGOUT":
                self.login = "none"
        # The plug-in closes the port at every failure of the port or the Route Box.
        if (1 <= status <= 9 or status in (15, 16)) and self.login == "in":
            self.login = "lost"
        return Reply(items, status, text)

    def read(self, key: str, *, metric: bool | None = None) -> Reading:
        """One reading of a live parameter ("RPM", "ECT", "MPH", "FF-RPM",
        "VIN", ...): a Reading, which as a string is the value without the
        padding ("768.3"), with .value (a float, or None when the vehicle
        did not answer: .text then holds the plug-in's text for it), .unit
        and .text. A port or adapter failure raises MorvelError; a word the
        plug-in does not know, ValueError."""
        _check_key(key)
        reply = self._checked(f"{parameters.word_of(key)}=get")
        if not reply.items:
            raise ValueError(f"the plug-in has no parameter {key!r}")
        item = reply.items[-1]
        return self._reading(item.key, item.value, metric)

    def supported(self) -> list[str]:
        """The keys of the parameters the vehicle says it supports that
        read() reads, in PID order, from its support lists (SUP-0101-0120,
        and the later ones as far as the vehicle lists them): "STAT", "ECT",
        "VS", ... (the reply keys, which read() and watch() take as well as
        the words); the lists themselves, and what the plug-in only lists
        (DTC, O2LOC), are left out. Raises NoAnswer when the vehicle does not
        answer the first list."""
        found: list[str] = []
        key = "SUP-0101-0120"
        while key:
            reply = self._checked(f"{key}=get")
            value = next((item.value for item in reply.items if item.key == key), "")
            if not value.startswith(","):
                # A failure text: the later lists are read only when listed,
                # so a silent first list is a silent vehicle.
                if not found:
                    raise NoAnswer(key, reply.text)
                break
            listed = [entry.strip() for entry in value.split(",") if entry.strip()]
            following = {"SUP-0101-0120": "SUP-0121-0140", "SUP-0121-0140": "SUP-0141-0160"}.get(key)
            key = following if following in listed else None
            found += [entry for entry in listed if entry in _READ_KEYS and entry not in found]
        return found

    def stream(self, keys: str | Iterable[str], interval: int) -> Stream:
        """Streams the parameters every interval milliseconds: an iterator of
        readings (Items with the value as the plug-in wrote it, without the
        padding, in the order they come). The plug-in's streams stop when
        the iterator is closed: when a for loop over it ends or breaks, at
        the end of a with block, or by close(). A failed reading raises
        MorvelError and stops them too. With interval 0 each parameter is
        read once and the iterator ends by itself. A word that is not a
        parameter that can be streamed raises ValueError before anything is
        sent. watch() gives the same readings as Readings. (For readings as
        fast as the car answers, watch with morvel.Async.)"""
        return self._open_stream_of(keys, interval, lambda key, value: Item(key, value.strip()))

    def watch(
        self,
        keys: str | Iterable[str],
        interval: int,
        callback: Callable[[Reading], object] | None = None,
        *,
        metric: bool | None = None,
    ) -> Stream | None:
        """As stream(), with each reading a Reading (.value, .unit, .text).
        Without a callback, returns the iterator. With one, calls it with
        each reading until it returns False, or until an interval of 0 has
        read each parameter once, then stops the streams and returns None;
        the calls come on the calling thread, one at a time."""
        readings = self._open_stream_of(keys, interval, lambda key, value: self._reading(key, value, metric))
        if callback is None:
            return readings
        with readings:
            for reading in readings:
                if callback(reading) is False:
                    break
        return None

    def _reading(self, key: str, value: str, metric: bool | None) -> Reading:
        parameter = parameters.find(key)
        units = parameter.units if parameter is not None else ()
        return Reading(key, value, units, self.metric if metric is None else metric)

    def _open_stream_of(self, keys: str | Iterable[str], interval: int, convert) -> Stream:
        self._check_no_stream()
        keys = [keys] if isinstance(keys, str) else list(keys)
        for key in keys:
            _check_key(key)
        if not keys:
            raise ValueError("no parameter to stream")
        # The plug-in skips a word it does not know: the stream would be
        # missing without a word said.
        words = []
        for key in keys:
            parameter = parameters.find(key)
            if parameter is None or not parameter.streams:
                raise ValueError(f"not a parameter that can be streamed: {key!r} (see morvel.PARAMETERS)")
            words.append(parameter.word)
        if not isinstance(interval, int) or isinstance(interval, bool) or interval < 0:
            raise ValueError(f"the interval is a number of milliseconds, not {interval!r}")
        line = "|".join(f"{word}=stream|{interval}" for word in words)
        return Stream(self, line, len(set(words)), convert)

    def codes(self) -> Codes:
        """The stored and pending emission trouble codes."""
        found = {}
        notes = {}
        for kind, key in (("stored", "DTC03"), ("pending", "DTC07")):
            reply = self._checked(f"{key}=get")
            value = next((item.value for item in reply.items if item.key == key), "")
            found[kind], note = split_codes(value)
            if note:
                notes[kind] = note
        return Codes(found["stored"], found["pending"], notes)

    # --- The calls ---------------------------------------------------------------

    def _checked(self, line: str) -> Reply:
        login = self.login
        reply = self.request(line)
        if reply.status != 0:
            raise MorvelError(reply.status, reply.text, self.port, hint=failure_hint(reply.status, self.port, login))
        return reply

    def _call(self, line: str, callback) -> int:
        if "\0" in line:
            raise ValueError("a request line cannot hold a NUL character")
        # Only ASCII means anything to the plug-in; other text would be cut
        # into bytes that match no keyword.
        encoded = line.encode("ascii")
        # The plug-in's calls must not overlap: one that would is refused,
        # not queued behind the other.
        if not self._lock.acquire(blocking=False):
            raise RuntimeError("another call of the plug-in is in progress")
        try:
            return self._get_data(encoded, self._reply, callback)
        finally:
            self._lock.release()

    def _text(self) -> str:
        return self._reply.value.decode("latin-1")

    def _check_no_stream(self) -> None:
        # Any request that reaches the plug-in's polling would read the open
        # streams without a callback, and so end them.
        if self._open_stream is not None and self._open_stream() is not None:
            raise RuntimeError("a stream is open: close it (or leave its loop) before the next request")


class Stream(Iterator):
    """The readings of the streams of one request line: Items from stream(),
    Readings from watch().

    The request runs on a thread of its own, in one call of the plug-in that
    polls for as long as a stream is left, as a host's call with a callback
    does: the plug-in keeps its own order and timing. The callback hands each
    reading over when the iterator asks for the next one, and waits until it
    does. Closing answers every further reading with "Stop", which ends its
    stream; once none is left the call returns.
    """

    def __init__(self, plugin: Plugin, line: str, streams: int, convert=None) -> None:
        self._plugin = plugin
        self._convert = convert or (lambda key, value: Item(key, value.strip()))
        self._line = line
        self._streams = streams
        self._started = False
        self._closed = False
        # The thread and the callbacks hold the channel and nothing of the
        # stream, so that a loop that drops the stream ends it at once.
        self._channel = _Channel()
        self._take = _Callback(self._channel.take_reading)
        self._stop = _Callback(_stop_reading)
        self._thread: threading.Thread | None = None

    def __iter__(self) -> Stream:
        return self

    def __next__(self):
        if self._closed:
            raise StopIteration
        if not self._started:
            self._plugin._check_no_stream()
            self._plugin._open_stream = weakref.ref(self)
            self._started = True
            self._thread = threading.Thread(
                target=self._channel.run, args=(self._plugin, self._line, self._take), daemon=True
            )
            self._thread.start()
        try:
            self._channel.wanted.release()
            kind, text, status = self._channel.results.get()
        except BaseException:
            self.close()
            raise
        if kind == "end":
            # The call ended without a further reading: nothing is left to
            # poll (once readings, words the plug-in does not know), or the
            # line was refused.
            self.close()
            if status != 0:
                raise MorvelError(status, text, self._plugin.port)
            raise StopIteration
        if status != 0:
            self.close()
            raise MorvelError(status, text, self._plugin.port)
        key, value = split_items(text)[-1]
        return self._convert(key, value)

    def close(self) -> None:
        """Stops the plug-in's streams: each is read once more and answered
        with "Stop". Safe to call more than once."""
        if self._closed:
            return
        self._closed = True
        plugin = self._plugin
        if plugin._open_stream is not None and plugin._open_stream() in (self, None):
            plugin._open_stream = None
        if self._thread is None:
            return
        self._channel.stopping = True
        self._channel.wanted.release()
        self._thread.join()
        # A failing reading ends the call with the other streams still
        # pending. Each further call polls until none is left, or ends at a
        # failing reading, whose stream "Stop" has ended all the same.
        status = self._channel.final_status
        for _ in range(self._streams):
            if status == 0:
                break
            status = plugin._call(_POLL_LINE, self._stop)

    def __enter__(self) -> Stream:
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


class _Channel:
    """Between the stream's thread, inside the plug-in, and the iterator."""

    def __init__(self) -> None:
        self.wanted = threading.Semaphore(0)  # one permit per reading asked for
        self.results: queue.SimpleQueue = queue.SimpleQueue()  # ("reading" or "end", text, status)
        self.stopping = False
        self.final_status: int | None = None

    def run(self, plugin: Plugin, line: str, callback) -> None:
        status = plugin._call(line, callback)
        self.final_status = status
        self.results.put(("end", plugin._text(), status))

    # Runs inside OMGetData and must not raise. The last call of a line
    # carries no reading (an empty reply).
    def take_reading(self, reply: int, status: int) -> int:
        text = ctypes.string_at(reply)
        if not text:
            return 0
        if not self.stopping:
            self.wanted.acquire()
        if self.stopping:
            ctypes.memmove(reply, _STOP, len(_STOP))
        else:
            self.results.put(("reading", text.decode("latin-1"), status))
        return 0


def _stop_reading(reply: int, status: int) -> int:
    if ctypes.string_at(reply):
        ctypes.memmove(reply, _STOP, len(_STOP))
    return 0
