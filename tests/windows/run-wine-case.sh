#!/usr/bin/env bash
# Runs one Windows test case: the Windows test host, loading morvel.dll, under
# Wine, optionally talking through Wine's serial driver to morvel-emulator.
#
#   run-wine-case.sh --wine WINE --prefix DIR --init
#   run-wine-case.sh --wine WINE --prefix DIR --host EXE [--emulator EXE] CASE
#
# The Wine prefix is private to the build tree and made on first use. COM1 to
# COM7 are tied, in the prefix's registry, to fixed paths under
# DIR/morvel-ports/, and DIR/dosdevices/comN links to the same path: Wine's
# device manager rewrites the dosdevices links at every session start, and the
# registry entries make it write ours instead of guessing from /dev/ttyS*. A
# case with an emulator starts it with --link DIR/morvel-ports/comN, so COMn
# is the emulator's pseudo-terminal. COM8 stands for a port that another
# program holds: its path is a directory, which Wine refuses to open for
# reading and writing, as Windows refuses a port in use. A case with a port
# and no emulator has COMn with nothing behind it: its path is removed first,
# so the link points nowhere, as a port whose adapter is unplugged. (Wine still
# hands out a handle for such a COMn; the plug-in tells it from a port.)
#
# A case file holds one directive per line ("#" starts a comment):
#   caps                 run the host's capability mode instead of requests
#   program NAME ARG...  run NAME.exe, from the host's folder, with ARG...
#                        instead of the host
#   emulator SCENARIO    start morvel-emulator with --scenario SCENARIO
#   fault SWITCH         ... and with --fault SWITCH (one line per switch)
#   port N               the COM port (1 to 7) the emulator is on; without
#                        "emulator", a COM port with no device behind it
#   option ARG...        extra host arguments (e.g. --stop-after 2)
#   timeout SECONDS      bound on the host run (default 60)
#   request LINE         a request line, sent in file order
#   expect TEXT          the next host line is exactly TEXT
#   expect~ REGEX        the next host line matches the extended REGEX whole
# Only the host's own lines (those starting with "HOST ") are compared, so
# anything Wine prints cannot make a case pass or fail.
#
# Exit status: 0 pass, 1 fail, 77 skipped (no Wine, or no emulator).
set -u

readonly SKIP=77
wine=
prefix=
host=
emulator=
init=0
case_file=

while [ $# -gt 0 ]; do
    case "$1" in
        --wine) wine=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --host) host=$2; shift 2 ;;
        --emulator) emulator=$2; shift 2 ;;
        --init) init=1; shift ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) case_file=$1; shift ;;
    esac
done

if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    echo "SKIP: Wine is not installed"
    exit "$SKIP"
fi
if [ -z "$prefix" ]; then
    echo "--prefix is required" >&2
    exit 2
fi

wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: the test host needs neither, and their installers would
# otherwise be offered on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
ports="$prefix/morvel-ports"

# Wine processes started by a session (the server, the device manager) outlive
# the program and inherit its standard streams; starting the server here, on
# /dev/null, keeps them off the test's output.
start_server() {
    if [ -n "$wineserver" ]; then
        "$wineserver" -p5 </dev/null >/dev/null 2>&1 || true
    fi
}

ensure_prefix() {
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    if ! flock -w 300 9; then
        echo "FAIL: timed out waiting for another run to create $prefix"
        exit 1
    fi
    if [ ! -f "$prefix/.morvel-ready" ]; then
        echo "creating Wine prefix $prefix"
        rm -rf "$prefix"
        mkdir -p "$prefix"
        local log="$prefix.boot.log"
        if ! (cd "$prefix" && timeout 240 "$wine" wineboot -i </dev/null >"$log" 2>&1); then
            echo "FAIL: wineboot -i did not complete:"
            tail -n 20 "$log"
            exit 1
        fi
        mkdir -p "$ports/com8"
        local reg="$prefix/morvel-ports.reg" n
        {
            printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
            for n in 1 2 3 4 5 6 7; do
                printf '"COM%d"="%s/com%d"\r\n' "$n" "$ports" "$n"
            done
            printf '"COM8"="%s/com8"\r\n' "$ports"
        } >"$reg"
        if ! (cd "$prefix" && timeout 120 "$wine" regedit /S "$reg" </dev/null >>"$log" 2>&1); then
            echo "FAIL: could not register the serial ports:"
            tail -n 20 "$log"
            exit 1
        fi
        [ -n "$wineserver" ] && timeout 60 "$wineserver" -w
        touch "$prefix/.morvel-ready"
    fi
    flock -u 9
    exec 9>&-
}

ensure_prefix
if [ "$init" = 1 ]; then
    echo "Wine prefix ready: $prefix"
    exit 0
fi

if [ -z "$host" ] || [ -z "$case_file" ]; then
    echo "--host and a case file are required" >&2
    exit 2
fi

mode=data
program=()
scenario=
faults=()
port=
run_timeout=60
options=()
requests=()
expects=()
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
        '' | '#'*) ;;
        caps) mode=caps ;;
        'program '*) read -r -a program <<<"${line#program }"; mode=program ;;
        'emulator '*) scenario=${line#emulator } ;;
        'fault '*) faults+=(--fault "${line#fault }") ;;
        'port '*) port=${line#port } ;;
        'option '*) read -r -a more <<<"${line#option }"; options+=("${more[@]}") ;;
        'timeout '*) run_timeout=${line#timeout } ;;
        'request '*) requests+=("${line#request }") ;;
        'expect '*) expects+=("=${line#expect }") ;;
        'expect~ '*) expects+=("~${line#expect~ }") ;;
        *) echo "$case_file: cannot read: $line" >&2; exit 2 ;;
    esac
done <"$case_file"

if [ -n "$scenario" ] && [[ ! "$port" =~ ^[1-7]$ ]]; then
    echo "$case_file: an emulator case needs 'port N', N from 1 to 7" >&2
    exit 2
fi
if [ -n "$port" ] && [[ ! "$port" =~ ^[1-7]$ ]]; then
    echo "$case_file: 'port N' takes N from 1 to 7" >&2
    exit 2
fi
if [ -z "$scenario" ] && [ "${#faults[@]}" -gt 0 ]; then
    echo "$case_file: 'fault' goes with 'emulator'" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvel-wine.XXXXXX")
emulator_pid=
device=
[ -n "$port" ] && device="$ports/com$port"
cleanup() {
    if [ -n "$emulator_pid" ]; then
        kill -TERM "$emulator_pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$emulator_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$emulator_pid" 2>/dev/null
        wait "$emulator_pid" 2>/dev/null
    fi
    [ -n "$device" ] && rm -f "$device"
    rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$device" ]; then
    mkdir -p "$ports"
    rm -f "$device"
    ln -sfn "$device" "$prefix/dosdevices/com$port"
fi

if [ -n "$scenario" ]; then
    if [ -z "$emulator" ] || [ ! -x "$emulator" ]; then
        echo "SKIP: morvel-emulator not found at '${emulator}' (build the default preset first)"
        exit "$SKIP"
    fi
    "$emulator" --scenario "$scenario" "${faults[@]}" --link "$device" </dev/null >"$work/emulator.out" 2>"$work/emulator.err" &
    emulator_pid=$!
    for _ in $(seq 100); do
        grep -q '^READY ' "$work/emulator.out" && break
        if ! kill -0 "$emulator_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    if ! grep -q '^READY ' "$work/emulator.out"; then
        echo "FAIL: the emulator did not report READY:"
        cat "$work/emulator.out" "$work/emulator.err"
        exit 1
    fi
fi

start_server
case "$mode" in
    caps) command=("$host" caps) ;;
    program) command=("$(dirname "$host")/${program[0]}.exe" "${program[@]:1}") ;;
    *) command=("$host" data "${options[@]}" "${requests[@]}") ;;
esac
(cd "$prefix" && timeout -k 5 "$run_timeout" "$wine" "${command[@]}") \
    </dev/null >"$work/host.out" 2>"$work/host.err"
host_status=$?

actual=()
while IFS= read -r line; do
    line=${line%$'\r'}
    case "$line" in HOST\ *) actual+=("$line") ;; esac
done <"$work/host.out"

failed=0
report() {
    echo "FAIL: $*"
    failed=1
}
if [ "$host_status" -ne 0 ]; then
    report "the host exited with status $host_status (124: time-out after ${run_timeout}s)"
fi
count=${#expects[@]}
[ "${#actual[@]}" -gt "$count" ] && count=${#actual[@]}
for ((i = 0; i < count; i++)); do
    want=${expects[i]-}
    got=${actual[i]-<nothing>}
    if [ -z "$want" ]; then
        report "line $((i + 1)): unexpected: $got"
    elif [ "${want:0:1}" = "=" ]; then
        [ "$got" = "${want:1}" ] || report "line $((i + 1)): expected: ${want:1}"$'\n'"      got: $got"
    else
        [[ "$got" =~ ^(${want:1})$ ]] || report "line $((i + 1)): expected match: ${want:1}"$'\n'"      got: $got"
    fi
done

if [ "$failed" = 1 ]; then
    echo "--- host output"
    cat "$work/host.out"
    echo "--- host errors (Wine's included)"
    tail -n 20 "$work/host.err"
    if [ -n "$scenario" ]; then
        echo "--- emulator"
        cat "$work/emulator.out"
        tail -n 40 "$work/emulator.err"
    fi
    exit 1
fi
printf '%s\n' "${actual[@]}"
echo "PASS: ${#actual[@]} host lines as expected"
exit 0
