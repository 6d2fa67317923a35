"""The plug-in's status codes and their texts, and the error that carries one."""

from __future__ import annotations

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
)


def status_text(status: int) -> str | None:
    """The text of a status, for people; None for a status without one."""
    return STATUS_TEXTS[status] if 0 <= status < len(STATUS_TEXTS) else None


class MorvelError(Exception):
    """A request that the plug-in ended with a failure status.

    status is the number OMGetData returned, text its text (None for 255),
    and reply what the reply held (a failed reading leaves its key, "RPM=").
    Failures of the vehicle itself (no answer, no codes) are not errors: they
    come inside the reply items with status 0.
    """

    def __init__(self, status: int, reply: str = "") -> None:
        self.status = status
        self.text = status_text(status)
        self.reply = reply
        message = f"status {status}" + (f": {self.text}" if self.text is not None else "")
        if reply:
            message += f" (reply {reply!r})"
        super().__init__(message)


class NoAnswer(Exception):
    """The vehicle answered a read that needs its answer with a failure text
    instead ("TIMEOUT", "No Client Response", ...): key is what was read,
    reply the reply text."""

    def __init__(self, key: str, reply: str) -> None:
        self.key = key
        self.reply = reply
        super().__init__(f"the vehicle did not answer {key} (reply {reply!r})")
