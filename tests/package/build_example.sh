#!/usr/bin/env bash
# Builds the installed example host against the installed package, as a host
# author would, and checks the result:
#
#   build_example.sh --mode cmake     --prefix P --examples D --work W --libdir L --emulator E
#   build_example.sh --mode pkgconfig --prefix P --examples D --work W --libdir L --emulator E --cc CC
#   build_example.sh --mode windows   --prefix P --examples D --work W --libdir L
#                    --toolchain FILE --objdump OBJDUMP
#
# cmake: find_package(morvel) from the example's own CMakeLists.txt;
# pkgconfig: one compiler command with pkg-config's flags. Both then run the
# example against morvel-emulator on a pseudo-terminal: it logs in, reads and
# streams engine speed, logs out. windows: the example cross-built with the
# toolchain, beside its copy of morvel.dll, must import exactly the DLL's two
# exports (the Wine test then runs it). Warnings are errors: the header must
# compile cleanly in a host's C code.
set -euo pipefail

cc=cc
while [ $# -gt 0 ]; do
    case "$1" in
        --mode) mode=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --examples) examples=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --libdir) libdir=$2; shift 2 ;;
        --emulator) emulator=$2; shift 2 ;;
        --cc) cc=$2; shift 2 ;;
        --toolchain) toolchain=$2; shift 2 ;;
        --objdump) objdump=$2; shift 2 ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done
readonly strict="-Wall -Wextra -Wpedantic -Werror"

rm -rf "$work"
mkdir -p "$work"
log="$work/build.log"
run_logged() {
    if ! "$@" >>"$log" 2>&1; then
        echo "FAIL: $*"
        cat "$log"
        exit 1
    fi
}

case "$mode" in
    cmake)
        run_logged cmake -S "$examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$strict"
        run_logged cmake --build "$work/build"
        example=("$work/build/morvel-example")
        ;;
    pkgconfig)
        export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
        # shellcheck disable=SC2046,SC2086
        run_logged "$cc" -std=c11 $strict $(pkg-config --cflags morvel) "$examples/morvel_example.c" \
            -o "$work/morvel-example" $(pkg-config --libs morvel)
        # pkg-config gives no run-time path: the loader is told where the library is.
        example=(env LD_LIBRARY_PATH="$prefix/$libdir" "$work/morvel-example")
        ;;
    windows)
        # The toolchain confines package searches to the MinGW sysroot, so the
        # package is named by its folder.
        run_logged cmake -S "$examples" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -Dmorvel_DIR="$prefix/$libdir/cmake/morvel" -DCMAKE_C_FLAGS="$strict"
        run_logged cmake --build "$work/build"
        exe="$work/build/morvel-example.exe"
        [ -f "$work/build/morvel.dll" ] || { echo "FAIL: morvel.dll was not copied beside the example"; exit 1; }
        imports=$("$objdump" -p "$exe" | awk '
            /^\tDLL Name: / { dll = tolower($3) }
            dll == "morvel.dll" && /^\t[0-9a-f]+\t +[0-9]+ +_OM/ { print $3 }' | sort | tr '\n' ' ')
        if [ "$imports" != "_OMGetCaps@4 _OMGetData@12 " ]; then
            echo "FAIL: the example imports [${imports}] from morvel.dll, expected [_OMGetCaps@4 _OMGetData@12 ]"
            "$objdump" -p "$exe" | sed -n '/DLL Name: morvel.dll/,/^$/p'
            exit 1
        fi
        echo "PASS: $exe imports _OMGetCaps@4 and _OMGetData@12 from morvel.dll"
        exit 0
        ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

# Against the emulator: its own link in the work folder, on COM3.
"$emulator" --scenario vpw --link "$work/route-box" </dev/null >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
stop_emulator() {
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
}
trap stop_emulator EXIT
for _ in $(seq 50); do
    grep -q '^READY ' "$work/emulator.out" && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^READY ' "$work/emulator.out"; then
    echo "FAIL: the emulator did not report READY"
    cat "$work/emulator.out" "$work/emulator.err"
    exit 1
fi

status=0
MORVEL_COM3="$work/route-box" timeout 30 "${example[@]}" 3 vpw >"$work/example.out" 2>&1 || status=$?
cat "$work/example.out"
if [ "$status" -ne 0 ]; then
    echo "FAIL: the example exited with status $status"
    exit 1
fi
readings=$(grep -cE '^  reading [0-9]+: RPM= *[0-9]+\.[0-9]\| \(status 0\)$' "$work/example.out" || true)
grep -qx 'LOGIN_VPW=get -> LOGIN_VPW=True|' "$work/example.out" || { echo "FAIL: no login"; exit 1; }
[ "$readings" -eq 3 ] || { echo "FAIL: $readings stream readings, expected 3"; exit 1; }
echo "PASS: the example built with $mode ran against the emulator"
