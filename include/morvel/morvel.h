/*
 * morvel.h - the interface between a data-acquisition host and the morvel
 * vehicle-diagnostics plug-in.
 *
 * This is the only header a host needs. It works from C and C++, on Windows
 * (32-bit x86, morvel.dll) and on Linux (libmorvel.so).
 *
 * The plug-in exports exactly two functions:
 *
 *   OMGetCaps   writes the capability string, the list of requests the
 *               plug-in understands.
 *   OMGetData   executes one request line ("LOGIN_VPW=get", "RPM=stream|1000",
 *               "DTC03=get", ...) and answers with reply items KEY=value|.
 *
 * On Windows both use the stdcall convention and are exported under the
 * decorated names _OMGetCaps@4 and _OMGetData@12; look them up with
 * GetProcAddress under those names. On Linux they have C linkage and are
 * exported as OMGetCaps and OMGetData (dlsym).
 *
 * The host contract
 * -----------------
 * - ReplyText must hold at least MORVEL_REPLY_CAPACITY bytes. The plug-in
 *   never writes past that, never cuts a reply item in half, and always leaves
 *   the buffer terminated. A live reading whose item does not fit stays
 *   pending and is delivered by the next call.
 * - The capability buffer passed to OMGetCaps must hold at least
 *   MORVEL_CAPS_CAPACITY bytes.
 * - A null RequestLine or ReplyText returns a failure status; nothing is
 *   written through a null pointer.
 * - A request line is read at most 256 characters far: a line of 5 to 255
 *   characters is executed, a shorter one returns MORVEL_STATUS_REQUEST_TOO_SHORT
 *   and one without a terminator within 256 characters returns
 *   MORVEL_STATUS_REQUEST_TOO_LONG. Neither calls the callback.
 * - Calls must not overlap: call OMGetData from one thread at a time, and
 *   never from inside the callback.
 * - The callback runs on the calling thread, inside OMGetData. During live
 *   polling the host may write exactly "Stop" into ReplyText to end the
 *   stream just reported, or exactly "Break" to return from OMGetData at once
 *   with every stream left pending for the next call. Anything else (other
 *   letter case, further characters) has no effect.
 *
 * Live readings
 * -------------
 * A parameter keyword only places a request; the readings are taken when the
 * line's other tokens are used up, in slot order. "RPM=get" is a once
 * request: it is read once, then gone. "RPM=stream|1000" is a stream: with
 * a callback it is read every 1000 ms until the host answers "Stop" or
 * LOGOUT=set clears it; without a callback it is read once.
 * - A line that a command ends early (a login, a trouble-code read, a
 *   refused setting) takes no readings: its requests wait, and the next
 *   call that gets to the readings delivers them.
 * - A reading that fails ends the call with its status. Without a callback
 *   the items read before it stay in ReplyText; the slots after it are not
 *   read in that call and stay pending, once requests included, and the
 *   next call that gets to the readings delivers them. With a callback a
 *   stream, the failing one included, goes on at that next call; a failing
 *   once request is gone, as after any reading.
 * - A line refused for its length, and a null pointer, change nothing.
 *
 * Request language
 * ----------------
 * Tokens are separated by runs of "|" and spaces. A command that takes a
 * value ("PORT_NUM=set", "RPM=stream", ...) reads the next token, which runs
 * to the next "|" (a space does not end it), as a decimal integer. Keywords
 * match exactly, letter case included; an unknown token is skipped.
 *
 * Failures of the vehicle (no answer, no codes) are reported inside the reply
 * item with status 0: read both the status and the items.
 *
 * Answers
 * -------
 * A reading, a code list or a clear verdict is taken only from a whole,
 * checked answer to its own request: the service and, for live data, the PID
 * must match; a network frame counts only when every byte its length byte
 * announces has come and its check byte (SAE J1850 CRC-8 or the ISO 9141-2
 * sum) is right. A late answer to an earlier request, a frame cut short or
 * corrupted, and bytes that are no frame are passed over, and the request is
 * asked again as after silence. When the last attempt brought only such
 * bytes, the request ends with MORVEL_STATUS_NETWORK_INVALID (17) and the key
 * and "=" alone; when it brought nothing, with its failure text ("TIMEOUT",
 * "No Codes,", "False") and status 0. A refusal ("7F", the request's service
 * and a reason, or "7F" followed by a byte that names no service the plug-in
 * sends) ends the request at once with 17; a refusal naming another service
 * the plug-in sends is an earlier request's and is passed over. The packet
 * adapter's records carry no check byte: a record counts when its 14 bytes
 * came and it answers the request; a reply cut short is never joined with
 * the one behind it, and a stray byte ahead of a reply is skipped. A reply
 * whose records all answer an earlier request the plug-in sent (its service
 * and, for live data, its PID) is a late reply and is passed over; a reply
 * without records, or with a record that answers no request the plug-in
 * ever sent (say service 0x62), is this request's reply: "No Server
 * Response" when none of its records answers, after one packet.
 *
 * Waits
 * -----
 * Several modules may answer one request. With the frame adapter a code
 * read, a clear, VIN and CALID gather every module's answer (the packet
 * adapter's Route Box collects the modules itself before it replies): the
 * wait ends only once
 * the line has been quiet for the response window after the last frame, the
 * time in which a further module may still begin its answer and pass it on
 * (J1850 PWM 120 ms, J1850 VPW 130 ms, ISO 9141-2 107 ms; a module may begin
 * up to 100 ms after the request on J1850 and 50 ms after the frame before
 * it on ISO 9141-2). With early replies a code read ends sooner, once every
 * module known since the login has sent all it will: the stored codes of
 * each module as its monitor status (STAT) last counted them, three a frame.
 *
 * SAE J1979 asks each module to answer only the PIDs it lists. So with the
 * frame adapter a reading of a mode 01 PID whose listing modules are known
 * (MODULES=get) waits for those modules alone: a PID one module lists is
 * read as on a car of one module, with no response window after it; a PID
 * several list waits until each has answered (or the window has closed). Where
 * the lists cannot tell (a PID of a list not read, a module heard that has
 * sent no list), a reading of live data ends at its first whole answer and,
 * once more than one module has been heard answering
 * since the login, a request of the same service and PID as an earlier one
 * whose response window is still open goes out only after that window has
 * closed (and the line is purged before it), so that a further module's late
 * answer is never read as its answer; on ISO 9141-2 every request waits so,
 * as the K-line is not free before. A request of another PID on J1850 goes
 * out at once (a late frame of another PID is passed over). With
 * early replies the login waits out its own response window to hear every
 * module. A car with one module is read without that wait. Whatever comes, such a wait ends at the latest 2 s after its
 * modules could begin. These waits apply with fixed steps and with early replies alike; fixed steps take them in whole
 * 50 ms polls.
 *
 * A module that answers "7F <service> 78" (response pending: it needs more
 * time, common for a clear) is waited for: each such answer extends the wait
 * to 5 s after it, and the whole wait ends at the latest 15 s after the
 * request. If the module does not answer within it, the request ends with 17
 * without being asked again. A module that answers "7F <service> 21" (busy,
 * repeat the request) is asked again within the request's attempts; if it is
 * still busy at the last one, the request ends with 17 (or, when other
 * modules answered a code list, VIN or CALID, "Incomplete Response").
 * With the packet adapter, a reply in which one module asks for time and
 * others answer is read together with the later reply of that module, as one
 * item in record order; a module still busy at the last attempt, or one that
 * asked for time and did not answer within it, leaves the failure text of the
 * request ("No Client Response" for a code list), never a shorter list. A
 * packet read (a reading, a code list, a GM read, VIN, CALID) whose last
 * attempt brought bytes of which none answer it (bytes that are no reply, a
 * reply cut short, only records of another request) ends with 17 and the key
 * and "=" alone, as with the frame adapter; a clear keeps its own text. A
 * packet reply cut short and sent again whole is read from the whole one;
 * with early replies a reply is taken once the line has been quiet 3 ms
 * behind its 71 bytes.
 * A Route Box collects the modules' answers until the bus has been quiet for
 * P2 max, so on a car of several modules its reply may begin later than the
 * six polls: once the login made more than one module known, the wait for
 * a reply to begin covers each of them (up to five) beginning P2 max after
 * the one before and taking its frame's bus time, P2 max of quiet and the
 * reply's 37 ms on the serial line (J1850 PWM 103 ms a module and 147 ms,
 * VPW 113 and 147 ms, ISO 9141-2 90 and 97 ms: at most 712 ms), in both ways
 * of waiting, and ends at the reply. A reply that still comes after it
 * answers a request sent earlier and is passed over, never taken for a
 * later request's answer.
 *
 * A list that cannot be told whole (a module's frame damaged among the
 * others', numbered messages missing) is asked again; when the last attempt's
 * is not whole either, the item is the key and "Incomplete Response" (status
 * 0), never a shorter list.
 *
 * K-line modules (ISO 9141-2 and ISO 14230-4) leave the session when the
 * K-line stays idle longer than 5 s (P3 max). With the frame adapter, a request that gets no answer
 * more than 5 s after the vehicle's last message runs the initialisation
 * again (the 3.5 s of the login's) and is asked once more, inside the same
 * call; the trace shows it. With the packet adapter the request is sent
 * once more with NetworkCode 0x01, so that the Route Box initialises the
 * network before it (waited for 3 s, as the login's), and the next request
 * goes out with 0x10 again; a Route Box that answers such a request with a
 * failure (ReplyStatus 0x80) is taken as silence is. The 5 s count from when the vehicle's last
 * message left the K-line, not from when it reached the PC: the packet
 * adapter's Route Box sends its reply once the bus has been quiet for 50 ms,
 * and the reply takes 37 ms on the serial line (with fixed steps, up to a
 * 50 ms poll more is allowed for).
 *
 * Streams keep the session: while a call with a callback sleeps until its
 * next reading and that sleep would leave the K-line idle past 5 s, the
 * plug-in sends mode 01 PID 0x00 (the login's request) once the line has
 * been idle 3 s and reads its answer, so a stream every 7 s keeps one
 * session and each reading comes on time. A reading due less than 250 ms
 * before the session would end needs none. Outside a call the plug-in runs
 * nothing: a host whose calls are more than 5 s apart pays the
 * initialisation with its next reading. The trace names each keep-alive.
 *
 * Settings beyond the capability string
 * -------------------------------------
 * These keywords are not listed by OMGetCaps (the capability string stays as
 * hosts have always read it). Each takes its value up to the next "|".
 *
 *   REPLY_WAIT=set|early   Ends each wait for an answer as soon as the answer
 *                          is whole and checked, woken by the port, instead
 *                          of in fixed 50 ms steps: readings as fast as the
 *                          bus allows. An answer that does not come is given
 *                          up no sooner than with fixed steps, with the same
 *                          attempts, statuses and texts; the bytes sent are
 *                          the same; on ISO 9141-2 a request reaches the
 *                          K-line no sooner than 55 ms after the last answer
 *                          left it (the answer's and the request's own time
 *                          on the serial line count towards it). Answers
 *                          "REPLY_WAIT=early|".
 *   REPLY_WAIT=set|fixed   Back to fixed steps, the setting at load. Answers
 *                          "REPLY_WAIT=fixed|". Any other value changes
 *                          nothing and answers the setting in force.
 *   REPLY_WAIT=get         "REPLY_WAIT=early|" or "REPLY_WAIT=fixed|".
 *                          LOGOUT=set keeps the setting; a new load starts
 *                          with fixed steps.
 *
 *   TRACE=set|FILE         Starts a trace of the wire into FILE (spaces around
 *                          it do not count; at most 255 printable ASCII
 *                          characters, anything else is refused): every
 *                          request line and status, every byte written and
 *                          read, every wait and how it ended, and what each
 *                          answer was judged to be, one line per event with
 *                          the milliseconds since the trace began. A missing
 *                          file is created (readable by its owner only), an
 *                          existing regular file is appended to; a link
 *                          (symbolic, or a file with a second name), a
 *                          pipe, a device or a folder is refused. Answers
 *                          "TRACE=FILE|", or "TRACE=failed|" when the file
 *                          cannot be opened.
 *   TRACE=set|             Stops the trace. Answers "TRACE=off|".
 *   TRACE=get              "TRACE=FILE|" while tracing, "TRACE=off|",
 *                          "TRACE=failed|" (the file could not be opened or
 *                          written: the trace stopped) or "TRACE=full|" (the
 *                          trace reached 64 MiB and ended with a closing
 *                          line). A trace never makes a request fail.
 *   The environment variable MORVEL_TRACE=FILE starts a trace when a login
 *   opens the port, if none is running, with that login's request line (on
 *   Linux and on Windows).
 *
 *   MODULES=get            The modules the vehicle's PID lists made known
 *                          since the last login: every whole, checked answer
 *                          to a list of supported PIDs (the login's PID 0x00,
 *                          SUP-0101-0120, SUP-0121-0140, SUP-0141-0160) names
 *                          its module (the source byte of its header) and
 *                          what it lists. Two upper-case hexadecimal digits a
 *                          module, ascending, between commas:
 *                          "MODULES=,10,18,|"; "MODULES=|" before any login.
 *                          By convention 10 is the engine, 18 the
 *                          transmission, 28 the brakes.
 *   MODULE=set|18          Readings (live, freeze frame), VIN, CALID, CVN,
 *                          IPT and the code lists (DTC03, DTC07) take the
 *                          answers of module 18 alone (TESTS06 and TESTS05
 *                          list every module's results, each entry with its
 *                          module's address when several modules have
 *                          tests); the requests stay functional (to
 *                          every module), and so do their waits (another
 *                          module's response pending is waited for as
 *                          without a module chosen), and CLEAR04=get
 *                          still clears every module. One or two
 *                          hexadecimal digits, either case, 01 to FF;
 *                          0 (also MODULE=set as the last
 *                          token) is every module, the setting at load. A
 *                          module that does not answer leaves the request's
 *                          silence text ("TIMEOUT", "No Codes,"; with the
 *                          packet adapter "No Server Response" once a reply
 *                          came). Answers "MODULE=18|". Any other value ends
 *                          the request with MORVEL_STATUS_PORT_NUMBER (10),
 *                          as a refused PORT_NUM=set does, the setting
 *                          unchanged. LOGOUT=set and a login keep it.
 *   MODULE=get             "MODULE=18|", or "MODULE=00|" for every module.
 *
 *   With no module chosen, the frame adapter reports the vehicle's monitor
 *   status and PID lists, made of every module's answer as SAE J1979 makes
 *   them: STAT's lamp is on if any module's is, the stored codes are added
 *   (127 at most), a monitor is supported where any module has it and
 *   complete only where every module that has it says so; a SUP- list holds
 *   every PID that any module lists. (It used to read the first module's
 *   alone.) Every other reading is the first whole answer, and the packet
 *   adapter lists every record's value, as before.
 *
 * Readings and a login beyond the capability string
 * --------------------------------------------------
 * OMGetCaps does not list these either, and every keyword it lists answers
 * exactly as before. All but LOGIN_AUTO=get are readings, live readings as
 * above: like RPM=get they wait until the end of the line and are then read
 * in slot order (the mode 01 parameters of PIDs 0x00 to 0x1E, the later
 * PIDs, the freeze frame, VIN, CALID, TESTS06, TESTS05, CVN, IPT), each in
 * its own callback call. A
 * reading that fails in the port returns its status with the item "KEY="
 * alone, as RPM=get does.
 *
 * LOGIN_AUTO=get
 *   Logs in on the first network where a vehicle answers and stays there,
 *   trying J1850 PWM, then J1850 VPW (each gives up within two seconds),
 *   then ISO 9141-2 (whose initialisation alone takes 3.5 s), then, only
 *   where the ISO 9141-2 initialisation's key bytes were xx 8F, ISO 14230-4
 *   in the session that initialisation opened (no second one). Replies
 *   LOGIN_AUTO=PWM|, LOGIN_AUTO=VPW|, LOGIN_AUTO=91412| or LOGIN_AUTO=14230|
 *   and ends the request
 *   with 0, as a login does. A network where no vehicle answered is passed
 *   over: frame adapter, no answer (255) or a wrong one (17); packet adapter,
 *   no reply (15), a Route Box failure (16) or no positive record (255). Any
 *   other failure (the port, or a frame adapter's Route Box that does not
 *   take the network command) ends the search at once. When no network
 *   answers, the reply is LOGIN_AUTO=False| with the status of the last
 *   login tried, treated as LOGIN_91412=get treats it: 255 lets the request
 *   go on, any other status ends it.
 *
 * LOGIN_14230=get
 *   Logs in on a K-line car that speaks ISO 14230-4 (KWP2000): the same
 *   Route Box network command and 5-baud initialisation at address 0x33 as
 *   LOGIN_91412=get, then mode 01 PID 0x00 as "C2 33 F1 01 00 E7" (format
 *   byte 0xC0 plus the count of service and data bytes, the target 0x33, the
 *   tester 0xF1, the sum). Answers "80+n F1 <module> <service> <data> <sum>"
 *   are taken whatever their length, as long as their format byte counts
 *   their bytes; the timing, the attempts, the response windows and the
 *   session (and its keep-alive) are those of ISO 9141-2, and so is every
 *   reading, code read and clear, freeze frame, VIN, CALID and MODULES that
 *   follows. Replies LOGIN_14230=True|, or LOGIN_14230=False| with the
 *   status as LOGIN_91412=get gives it; on a car whose key bytes are not
 *   xx 8F (08 08 and 94 94 are ISO 9141-2) nothing more is sent and the login
 *   ends with 255, as on a car that does not answer. Right after a
 *   LOGIN_91412=get that met key bytes xx 8F, it goes on in that session
 *   while it lasts. With the packet adapter, whose Route Box builds ISO
 *   9141-2 messages only, it sends nothing and ends at once with
 *   LOGIN_14230=False| and MORVEL_STATUS_NETWORK_NOT_OFFERED (19).
 *
 * The key bytes of the K-line
 *   The 5-baud initialisation's answer carries two key bytes, which the
 *   trace names. LOGIN_91412=get on a car that answers xx 8F (ISO 14230-4)
 *   replies LOGIN_91412=False| with 255 and sends no ISO 9141-2 request: such
 *   a car would answer none. 08 08, 94 94 and any other pair go on as ISO
 *   9141-2.
 *
 * Later mode 01 PIDs, 0x21 to 0x60
 *   SUP-0121-0140=get and SUP-0141-0160=get (and =stream) list the keys of
 *   the supported PIDs 0x21 to 0x40 and 0x41 to 0x60 as SUP-0101-0120 does:
 *   a leading comma, then each key and a comma. Each decoded PID's key takes
 *   =get and =stream (FLI=stream|1000); values in US units, fields at least
 *   six characters wide, halfway values rounded away from zero. Below, each
 *   PID's key, its unit (mi miles, psi, V volts, mA milliamperes, % percent,
 *   inH2O inches of water, inHg inches of mercury, degF degrees Fahrenheit,
 *   min minutes; - none), the form of its value as printf writes it, and
 *   what it is. The wide-range O2 sensors (bank and sensor as for
 *   O2S11-SFT11) read ",ratio,volts," or ",ratio,mA,", the secondary O2
 *   sensor trims ",bank1,bank3," or ",bank2,bank4," with each trim
 *   (A-128)x100/128 percent; STAT_DC gives the twelve monitor fields of STAT
 *   for this driving cycle (no lamp, no count). A PID listed only has a key
 *   in the listings and no keyword. Readings fail as RPM=get's do: TIMEOUT,
 *   No Client Response, No Server Response.
 *
 *   PID  key           unit  value         what it is
 *   0x20 SUP-0121-0140 -     keys          later parameters the vehicle supports
 *   0x21 MIL_DIST      mi    %6.0f         distance with the warning lamp on
 *   0x22 FRP           psi   %6.1f         fuel rail pressure against manifold vacuum
 *   0x23 FRP_D         psi   %6.0f         fuel rail pressure, direct injection
 *   0x24 O2S11-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 1 sensor 1
 *   0x25 O2S12-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 1 sensor 2
 *   0x26 O2S13-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 1 sensor 3
 *   0x27 O2S14-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 1 sensor 4
 *   0x28 O2S21-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 2 sensor 1
 *   0x29 O2S22-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 2 sensor 2
 *   0x2A O2S23-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 2 sensor 3
 *   0x2B O2S24-WRV     V     ,%6.3f,%6.3f, wide-range oxygen sensor bank 2 sensor 4
 *   0x2C EGR_PCT       %     %6.1f         commanded EGR
 *   0x2D EGR_ERR       %     %6.2f         EGR error
 *   0x2E EVAP_PCT      %     %6.1f         commanded evaporative purge
 *   0x2F FLI           %     %6.1f         fuel level
 *   0x30 WARM_UPS      -     %6.0f         warm-ups since the codes were cleared
 *   0x31 CLR_DIST      mi    %6.0f         distance since the codes were cleared
 *   0x32 EVAP_VP       inH2O %6.2f         evaporative system vapour pressure
 *   0x33 BARO          inHg  %6.1f         barometric pressure
 *   0x34 O2S11-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 1 sensor 1
 *   0x35 O2S12-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 1 sensor 2
 *   0x36 O2S13-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 1 sensor 3
 *   0x37 O2S14-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 1 sensor 4
 *   0x38 O2S21-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 2 sensor 1
 *   0x39 O2S22-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 2 sensor 2
 *   0x3A O2S23-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 2 sensor 3
 *   0x3B O2S24-WRI     mA    ,%6.3f,%6.2f, wide-range oxygen sensor bank 2 sensor 4
 *   0x3C CATEMP11      degF  %6.0f         catalyst temperature bank 1 sensor 1
 *   0x3D CATEMP21      degF  %6.0f         catalyst temperature bank 2 sensor 1
 *   0x3E CATEMP12      degF  %6.0f         catalyst temperature bank 1 sensor 2
 *   0x3F CATEMP22      degF  %6.0f         catalyst temperature bank 2 sensor 2
 *   0x40 SUP-0141-0160 -     keys          later parameters the vehicle supports
 *   0x41 STAT_DC       -     monitors      monitor status this driving cycle
 *   0x42 VPWR          V     %6.3f         control module voltage
 *   0x43 LOAD_ABS      %     %6.1f         absolute load
 *   0x44 EQ_RAT        -     %6.3f         commanded equivalence ratio
 *   0x45 TP_R          %     %6.1f         relative throttle position
 *   0x46 AAT           degF  %6.0f         ambient air temperature
 *   0x47 TP_B          %     %6.1f         absolute throttle position B
 *   0x48 TP_C          %     %6.1f         absolute throttle position C
 *   0x49 APP_D         %     %6.1f         accelerator pedal position D
 *   0x4A APP_E         %     %6.1f         accelerator pedal position E
 *   0x4B APP_F         %     %6.1f         accelerator pedal position F
 *   0x4C TAC_PCT       %     %6.1f         commanded throttle actuator
 *   0x4D MIL_TIME      min   %6.0f         run time with the warning lamp on
 *   0x4E CLR_TIME      min   %6.0f         time since the codes were cleared
 *   0x4F MAX_VALUES    -     listed only   maxima of equivalence ratio, O2 sensor, MAP
 *   0x50 MAX_MAF       -     listed only   maximum air flow rate
 *   0x51 FUEL_TYP      -     listed only   type of fuel
 *   0x52 ALCH_PCT      %     %6.1f         ethanol fuel
 *   0x53 EVAP_VPA      -     listed only   absolute evaporative system vapour pressure
 *   0x54 EVAP_VP2      -     listed only   evaporative system vapour pressure, wide range
 *   0x55 STSO2FT13     %     ,%6.2f,%6.2f, short-term secondary O2 trim, banks 1 and 3
 *   0x56 LGSO2FT13     %     ,%6.2f,%6.2f, long-term secondary O2 trim, banks 1 and 3
 *   0x57 STSO2FT24     %     ,%6.2f,%6.2f, short-term secondary O2 trim, banks 2 and 4
 *   0x58 LGSO2FT24     %     ,%6.2f,%6.2f, long-term secondary O2 trim, banks 2 and 4
 *   0x59 FRP_A         psi   %6.0f         fuel rail pressure, absolute
 *   0x5A APP_R         %     %6.1f         relative accelerator pedal position
 *   0x5B BAT_PWR       %     %6.1f         hybrid battery pack remaining life
 *   0x5C EOT           degF  %6.0f         engine oil temperature
 *   0x5D FUEL_TIMING   -     listed only   fuel injection timing
 *   0x5E FUEL_RATE     -     listed only   engine fuel rate
 *   0x5F EMIS_REQ      -     listed only   emission requirements of the vehicle's design
 *   0x60 SUP-0161-0180 -     listed only   PIDs 0x61 to 0x80, beyond what is read
 *
 * Freeze frame (mode 02, frame 0)
 *   FF-<key>=get for DTC and for every key above or of the first PIDs that
 *   has a value (not the SUP- listings, STAT, STAT_DC, O2LOC, 02LOC or
 *   Unused), with the vehicle's key: FF-VS=get, not FF-MPH=get. Replies
 *   FF-<key>= and the value formatted exactly as <key> reads live, or the
 *   failure texts of a reading. FF-DTC= gives the code that stored the freeze
 *   frame; 00000 means that none is stored and the other values mean nothing.
 *
 * Vehicle information (mode 09)
 *   VIN=get    VIN= and the 17 characters of the vehicle identification
 *              number (digits and capital letters), or a failure text.
 *   CALID=get  CALID= and the calibration identifiers (up to 16 printable
 *              characters each, none of them "," or "|"; fill dropped) of
 *              every module that reports them, module by module, separated
 *              by commas. Through the frame adapter a module that sends
 *              fewer than its last whole answer since the login had reads
 *              "Incomplete Response".
 *   On J1850 and ISO 9141-2 these answers come as numbered messages, several
 *   per module; they are put together by their numbers, in whatever order
 *   they come, and reported whole or not at all. Failure texts:
 *   TIMEOUT              frame adapter: nothing in three attempts;
 *   No Client Response   packet adapter: no reply in three attempts;
 *   No Server Response   packet adapter: a reply without the answer;
 *   Incomplete Response  messages still missing after three requests (frame
 *                        adapter: in the last one). The Route Box passes on five records at
 *                        most: a VIN (five messages) comes whole only when
 *                        its module answers alone, so a reply with messages
 *                        missing is asked again and the messages of all
 *                        replies are put together;
 *   Invalid Response     a message numbered 0 or beyond what the answer has,
 *                        a number that came twice with other data, a fill
 *                        byte that is not 0, a character outside those
 *                        allowed, or modules that report different VINs.
 *   A frame adapter's refusal (7F) ends the request with
 *   MORVEL_STATUS_NETWORK_INVALID and the item "VIN=" alone.
 *   CVN=get    CVN= and the calibration verification numbers (InfoType 06),
 *              eight hexadecimal digits (capitals) each, comma separated,
 *              module by module in the order CALID=get lists the modules
 *              (both list them in the order of their addresses), each
 *              module's in the order of its calibration identifiers:
 *              CVN=1A2B3C4D,00C0FFEE|. Through the frame adapter a module
 *              that sends fewer than its last whole answer since the
 *              login had reads "Incomplete Response".
 *   IPT=get    IPT= and the in-use performance counters (InfoType 08), each
 *              "NAME count", comma separated, in the order the module sends
 *              them: OBDCOND, IGNCNTR, CATCOMP1, CATCOND1, CATCOMP2,
 *              CATCOND2, O2SCOMP1, O2SCOND1, O2SCOMP2, O2SCOND2, EGRCOMP,
 *              EGRCOND, AIRCOMP, AIRCOND, EVAPCOMP, EVAPCOND, and with ten
 *              messages SO2SCOMP1, SO2SCOND1, SO2SCOMP2, SO2SCOND2; several
 *              modules one after another (each begins with OBDCOND). A
 *              module's answer of fewer than eight messages reads
 *              "Incomplete Response", and so does one of nine (ten with
 *              the last lost), and through the frame adapter one of fewer
 *              messages than the module's last whole answer since the
 *              login (eight after ten: the last two lost); of more than
 *              ten "Invalid Response". The
 *              packet adapter's five records carry the eight messages only
 *              when its replies bring them in turns; otherwise the item
 *              reads "Incomplete Response".
 *   Both take the failure texts and statuses of VIN and CALID.
 *
 * On-board test results (modes 06 and 05)
 *   TESTS06=get (and TESTS06=stream|ms, read again at the interval) reads
 *   the monitors' test results: the supported tests of TID 0x00 (and of TID 0x20,
 *   TID 0x40, ... while a list names the next), then each listed test,
 *   whose every component is reported by every module that has it:
 *     TESTS06=,01-11 291 max 1024 pass,05-81 80 min 120 fail,|
 *   Each entry "TT-CC VALUE max|min LIMIT pass|fail", the test ID and the
 *   component ID in hex (CID bit 7 set: the limit is a minimum, else a
 *   maximum), value and limit as the module's unsigned 16-bit numbers;
 *   pass when the value is at most a maximum, at least a minimum. When more
 *   than one module lists tests, each entry begins with its module's
 *   address in hex and ":" ("18:01-02 30 max 20 fail"). Entries are in the
 *   order of the test IDs, each test's in the order they came.
 *   TESTS05=get reads the oxygen sensors' tests: the sensors of mode 01
 *   PID 0x13 (else PID 0x1D), numbered 1 to 8 in the order of that PID's bits;
 *   for each sensor its list of supported tests (05 00 <sensor>), then each
 *   listed test (05 <TID> <sensor>):
 *     TESTS05=,01-01 0.450 0.000 0.000 V pass,08-02 0.400 0.495 0.945 V fail,|
 *   Each entry "TT-SS VALUE MIN MAX UNIT pass|fail", the test ID and the
 *   sensor in hex; tests 0x01-0x04 and 0x07-0x08 in volts (0.005 V a count,
 *   "%.3f"), 0x05-0x06 in seconds (0.004 s, "%.3f"), 0x09-0x0A in seconds
 *   (0.04 s, "%.2f"), any other as counts ("12 0 30 counts"); pass when the
 *   value lies from MIN to MAX, or when both limits are 0 (a test without
 *   limits, such as a fixed threshold). A module prefix as for TESTS06.
 *   A sensor whose list is refused or not answered, and a listed test that
 *   every module refuses, have no entries.
 *   Failure texts (status 0):
 *   Not Supported        the vehicle refused the mode (7F 06 11 or 12, 7F 05
 *                        11 or 12), listed no test, or refused every listed
 *                        one; TESTS05 also: no oxygen sensor reported;
 *   TIMEOUT              frame adapter: no answer to a list or to a listed
 *                        test in three attempts (TESTS05: neither sensor PID
 *                        answered);
 *   No Client Response   packet adapter: no reply in three attempts;
 *   No Server Response   packet adapter: a reply without the answer;
 *   Incomplete Response  a module's frame damaged among the others' every time;
 *   Too Many Results     more entries than a reply item holds (2047
 *                        characters), none reported rather than some.
 *   A refusal for another reason, or an answer that is no answer in the last
 *   attempt, ends the request with MORVEL_STATUS_NETWORK_INVALID and the key
 *   and "=" alone, as for any reading. The packet adapter's five records
 *   carry at most five components of one test among all modules.
 */
#ifndef MORVEL_MORVEL_H
#define MORVEL_MORVEL_H

#include <stdint.h>

#if defined(_WIN32)
#define MORVEL_CALL __stdcall
#else
#define MORVEL_CALL
#endif

#if defined(MORVEL_BUILDING_PLUGIN)
#if defined(_WIN32)
#define MORVEL_EXPORT
#else
#define MORVEL_EXPORT __attribute__((visibility("default")))
#endif
#else
#define MORVEL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the host's ReplyText buffer the plug-in relies on. */
#define MORVEL_REPLY_CAPACITY 4096

/*
 * The longest request line the plug-in executes: 255 characters before the
 * terminator. It reads a line at most MORVEL_REQUEST_MAX_LENGTH + 1
 * characters far; a line without a terminator in that reach is refused with
 * MORVEL_STATUS_REQUEST_TOO_LONG. A host that builds request lines (several
 * streams in one line, say) keeps them within this length.
 */
#define MORVEL_REQUEST_MAX_LENGTH 255

/* Size of the buffer OMGetCaps writes: 244 characters and the terminator. */
#define MORVEL_CAPS_CAPACITY 245

/* Every result of OMGetData, also passed to the callback. 0 is success. */
typedef int32_t MorvelStatus;

enum {
    MORVEL_STATUS_OK = 0,                     /* "No Errors" */
    MORVEL_STATUS_PORT_VANISHED = 1,          /* opening the port: system error 55, the device is gone */
    MORVEL_STATUS_PORT_ALREADY_OPEN = 1,      /* the older name of status 1, kept for hosts that use it */
    MORVEL_STATUS_PORT_OPEN = 2,              /* opening the port: any other error */
    MORVEL_STATUS_PORT_TIMEOUTS = 3,          /* setting the port's time-outs */
    MORVEL_STATUS_PORT_BUFFERS = 4,           /* setting the port's queue sizes */
    MORVEL_STATUS_PORT_PURGE = 5,             /* purging the port's queues */
    MORVEL_STATUS_PORT_STATE = 6,             /* reading or writing the line settings */
    MORVEL_STATUS_PORT_CLOSE = 7,             /* closing the port at logout */
    MORVEL_STATUS_PORT_SEND = 8,              /* sending to the Route Box */
    MORVEL_STATUS_PORT_RECV = 9,              /* reading from the port */
    MORVEL_STATUS_PORT_NUMBER = 10,           /* PORT_NUM=set outside 1 to 8 */
    MORVEL_STATUS_PORT_BAUD = 11,             /* PORT_BAUD=set not 19200, 38400, 57600 */
    MORVEL_STATUS_PORT_RESERVED = 12,         /* never returned */
    MORVEL_STATUS_REQUEST_TOO_SHORT = 13,     /* request line under 5 characters */
    MORVEL_STATUS_REQUEST_TOO_LONG = 14,      /* request line over 255 characters */
    MORVEL_STATUS_ROUTE_BOX_NO_RESPONSE = 15, /* the Route Box sent nothing */
    MORVEL_STATUS_ROUTE_BOX_INVALID = 16,     /* the Route Box answered wrongly */
    MORVEL_STATUS_NETWORK_INVALID = 17,       /* the vehicle network answered wrongly */
    MORVEL_STATUS_STREAM_SIZE = 18,           /* never returned */
    MORVEL_STATUS_NETWORK_NOT_OFFERED =
        19, /* the Route Box does not offer the network (LOGIN_14230=get, packet adapter) */
    MORVEL_STATUS_NO_NETWORK_ANSWER = 255 /* a login got no positive answer */
};

/* Number of statuses that have a text: 0 to 19. */
#define MORVEL_STATUS_TEXT_COUNT 20

/*
 * The text of a status, for showing to a person; NULL for a status without
 * a text (255 among them). The plug-in itself never writes these texts into
 * the reply: only the number crosses the interface.
 */
static inline const char *morvel_status_text(MorvelStatus status)
{
    static const char *const texts[MORVEL_STATUS_TEXT_COUNT] = {
        "No Errors",
        "Comm Port error 55. Port already open",
        "Comm Port open I/O",
        "Comm Port set time outs",
        "Comm Port set buffers",
        "Comm Port purge buffers",
        "Comm Port get state",
        "Comm Port close I/O",
        "Comm Port send",
        "Comm Port recv.",
        "Comm Port number",
        "Comm Port baud",
        "Comm Port reserved",
        "Datalist size under 5",
        "Datalist size over 255",
        "Route Box no response",
        "Route Box invalid response",
        "Network invalid response",
        "Invalid stream size",
        "Network not offered by the Route Box",
    };
    return (status >= 0 && status < MORVEL_STATUS_TEXT_COUNT) ? texts[status] : 0;
}

/*
 * The host's callback. reply is the very ReplyText buffer passed to
 * OMGetData; status is the status of the reading or command it reports.
 * Its result is ignored. Same calling convention as the exports.
 */
typedef int32_t(MORVEL_CALL *MorvelHostCallback)(char *reply, int32_t status);

/*
 * Writes the capability string (15 items, 244 characters and a terminator)
 * into caps, which must hold MORVEL_CAPS_CAPACITY bytes. Returns 0; a null
 * pointer returns 0 and writes nothing.
 */
MORVEL_EXPORT int32_t MORVEL_CALL OMGetCaps(char *caps);

/*
 * Executes one request line. reply (MORVEL_REPLY_CAPACITY bytes) is emptied
 * first and receives the reply items. callback may be null. Returns the
 * status of the command or reading that ended the request, 0 when it ran to
 * its end; MORVEL_STATUS_REQUEST_TOO_SHORT for a null request or reply.
 */
MORVEL_EXPORT int32_t MORVEL_CALL OMGetData(const char *request, char *reply, MorvelHostCallback callback);

/* Pointer types for hosts that load the library at run time. */
typedef int32_t(MORVEL_CALL *MorvelGetCapsFn)(char *caps);
typedef int32_t(MORVEL_CALL *MorvelGetDataFn)(const char *request, char *reply, MorvelHostCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* MORVEL_MORVEL_H */
