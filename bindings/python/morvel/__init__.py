"""The morvel plug-in from Python: live data and trouble codes of a car's
OBD-II network through the Route Box adapter. ctypes only, nothing compiled.

    import morvel

    plugin = morvel.Plugin()                 # MORVEL_LIBRARY, else libmorvel.so
    plugin.request("PORT_NUM=set|1")
    print(plugin.request("LOGIN_VPW=get").items)
    print(plugin.read("RPM"))
    for reading in plugin.stream(["RPM", "ECT"], 250):
        print(reading.key, reading.value)    # leaving the loop stops the streams
    print(plugin.codes().stored)
    plugin.request("LOGOUT=set")

On Linux the plug-in opens COMn at the device named by MORVEL_COM<n>, else at
/dev/ttyS<n-1>.
"""

from .plugin import DEFAULT_LIBRARY, LIBRARY_VARIABLE, Plugin, Stream
from .replies import Codes, Item, Reply, split_codes, split_items
from .status import STATUS_TEXTS, MorvelError, status_text

__version__ = "0.1.0"

__all__ = [
    "Codes",
    "DEFAULT_LIBRARY",
    "Item",
    "LIBRARY_VARIABLE",
    "MorvelError",
    "Plugin",
    "Reply",
    "STATUS_TEXTS",
    "Stream",
    "split_codes",
    "split_items",
    "status_text",
]
