"""The morvel plug-in from Python: live data and trouble codes of a car's
OBD-II network through the Route Box adapter. ctypes only, nothing compiled.

    import morvel

    plugin = morvel.Plugin()                  # the installed library, else MORVEL_LIBRARY
    plugin.request("PORT_NUM=set|1")          # COM1: MORVEL_COM1 on Linux, else /dev/ttyS0
    assert plugin.request("LOGIN_VPW=get").items == [morvel.Item("LOGIN_VPW", "True")]

    rpm = plugin.read("RPM")                  # a Reading
    print(rpm.value, rpm.unit, repr(rpm.text))  # 1103.0 rpm '1103.0'; value None on "TIMEOUT"
    print(plugin.read("ECT", metric=True).value)  # 20.0 (°C; the plug-in reports 68 °F)
    print(plugin.supported())                 # ['STAT', 'DTC', ..., 'RPM', 'VS', ...]

    for reading in plugin.watch(["RPM", "MPH"], 250):   # Readings, every 250 ms
        print(reading.key, reading.value, reading.unit)
        if reading.key == "VS":
            break                             # leaving the loop stops the plug-in's streams

    def show(reading):                        # the callback form: until it returns False
        print(reading.key, reading.value)
        return reading.value is None or reading.value < 3000
    plugin.watch(["RPM"], 500, show)

    print(plugin.codes().stored)              # ['P0143', 'P0300']
    plugin.request("LOGOUT=set")

stream() is the older form of watch(): its readings are Items, key and value
as text. A failure status of the plug-in (a port that cannot be written, a
refused request) raises MorvelError; what the vehicle did not answer comes as
its text, with status 0. morvel.PARAMETERS lists the parameters that can be
streamed and the unit of each.

Which library is loaded: Plugin(path), else the one installed with this
binding (cmake --install, the Debian package), else MORVEL_LIBRARY, else
libmorvel.so from the system's library path. On Linux the plug-in opens COMn
at the device named by MORVEL_COM<n>, else at /dev/ttyS<n-1>.
"""

from .parameters import METRIC, PARAMETERS, Parameter
from .plugin import DEFAULT_LIBRARY, LIBRARY_VARIABLE, Plugin, Stream, installed_library
from .replies import Codes, Item, Reading, Reply, split_codes, split_items
from .status import STATUS_TEXTS, MorvelError, NoAnswer, device_hint, status_text

__version__ = "0.1.0"

__all__ = [
    "Codes",
    "DEFAULT_LIBRARY",
    "Item",
    "LIBRARY_VARIABLE",
    "METRIC",
    "MorvelError",
    "NoAnswer",
    "PARAMETERS",
    "Parameter",
    "Plugin",
    "Reading",
    "Reply",
    "STATUS_TEXTS",
    "Stream",
    "device_hint",
    "installed_library",
    "split_codes",
    "split_items",
    "status_text",
]
