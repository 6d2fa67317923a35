"""The morvel plug-in from Python: live data, trouble codes and vehicle
information of a car's OBD-II network (J1850 PWM, J1850 VPW, ISO 9141-2)
through the Route Box adapter. ctypes only, nothing compiled; pint, when
installed, gives the values their units.

    import morvel

    car = morvel.connect()                    # finds the Route Box, logs in (MorvelError if not)
    print(car.status(), car.protocol_name())  # Car Connected J1850 VPW
    rpm = car.query(morvel.commands.RPM)      # a Response; also car.query("rpm")
    print(rpm.value, rpm.time, rpm.text)      # 1103.3 revolutions_per_minute, when, '1103.3'
    print(car.query("MPH").value.to("km/h"))  # pint converts
    print(rpm < 3000, rpm.is_null())          # True False
    print(car.codes())                        # [Code('P0143', 'O2 Sensor Circuit Low Voltage ...'), ...]
    print(car.info().status.monitors["catalyst"].state)
    car.close()

    watch = morvel.connect(watch=True)        # an Async: a watch on a thread of its own
    watch.watch(morvel.commands.RPM, callback=print)
    watch.start()                             # as fast as the car answers (interval=0)
    print(watch.query(morvel.commands.RPM))   # the latest reading, at once
    print(watch.codes())                      # runs between two rounds of the watch
    watch.close()

morvel.commands holds a Command for every mode 01 PID of the plug-in's PID
table, by python-OBD's names (RPM, SPEED, COOLANT_TEMP, ...) and the
plug-in's (ECT, VS, ...). Plugin is the plug-in itself, for those who want
its request language:

    plugin = morvel.Plugin()                  # the installed library, else MORVEL_LIBRARY
    plugin.request("PORT_NUM=set|1")          # COM1: MORVEL_COM1 on Linux, else /dev/ttyS0
    assert plugin.request("LOGIN_VPW=get").items == [morvel.Item("LOGIN_VPW", "True")]
    rpm = plugin.read("RPM")                  # a Reading: a str with .value and .unit
    for reading in plugin.watch(["RPM", "MPH"], 250):   # Readings, every 250 ms
        if reading.key == "VS":
            break                             # leaving the loop stops the plug-in's streams
    print(plugin.codes().stored)              # ['P0143', 'P0300']
    plugin.request("LOGOUT=set")

A failure status of the plug-in (a port that cannot be written, a refused
request) raises MorvelError, with a hint of what to do; what the vehicle
did not answer comes as a null Response (a Reading with value None).

Which library is loaded: Plugin(path), else the one installed with this
binding (cmake --install, the Debian package), else MORVEL_LIBRARY, else
libmorvel.so from the system's library path. On Linux the plug-in opens COMn
at the device named by MORVEL_COM<n>, else at /dev/ttyS<n-1>.
"""

from .command_table import Command, Commands, Field, commands
from .connection import NETWORKS, Async, Connection, Network, Status, connect, serial_devices
from .parameters import METRIC, PARAMETERS, Parameter
from .plugin import DEFAULT_LIBRARY, LIBRARY_VARIABLE, Plugin, Stream, installed_library
from .replies import Codes, Item, Reading, Reply, split_codes, split_items
from .responses import (
    Cleared,
    Code,
    ModuleInfo,
    Monitor,
    MonitorStatus,
    Response,
    TestResult,
    VehicleInfo,
    describe_code,
)
from .status import STATUS_TEXTS, MorvelError, NoAnswer, NotOffered, device_hint, failure_hint, status_text
from .units import HAVE_PINT, UNITS

__version__ = "0.1.0"

__all__ = [
    "Async",
    "Cleared",
    "Code",
    "Codes",
    "Command",
    "Commands",
    "Connection",
    "DEFAULT_LIBRARY",
    "Field",
    "HAVE_PINT",
    "Item",
    "LIBRARY_VARIABLE",
    "METRIC",
    "ModuleInfo",
    "Monitor",
    "MonitorStatus",
    "MorvelError",
    "NETWORKS",
    "Network",
    "NoAnswer",
    "NotOffered",
    "PARAMETERS",
    "Parameter",
    "Plugin",
    "Reading",
    "Reply",
    "Response",
    "STATUS_TEXTS",
    "Status",
    "Stream",
    "TestResult",
    "UNITS",
    "VehicleInfo",
    "commands",
    "connect",
    "describe_code",
    "device_hint",
    "failure_hint",
    "installed_library",
    "serial_devices",
    "split_codes",
    "split_items",
    "status_text",
]
