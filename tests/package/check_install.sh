#!/usr/bin/env bash
# Installs a build into a fresh prefix with `cmake --install` and checks what
# a host author finds there: the library, the header, the package files, the
# tools (which must find the library and the emulator from where they are
# installed), the Python binding, the example and the docs.
#
#   check_install.sh --build DIR --prefix DIR --bindir D --libdir D --includedir D
#                    --docdir D --pythondir D [--windows] [--python PYTHON]
#
# The directories after --prefix are the build's, relative to the prefix.
set -euo pipefail

windows=0
python=
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --bindir) bindir=$2; shift 2 ;;
        --libdir) libdir=$2; shift 2 ;;
        --includedir) includedir=$2; shift 2 ;;
        --docdir) docdir=$2; shift 2 ;;
        --pythondir) pythondir=$2; shift 2 ;;
        --python) python=$2; shift 2 ;;
        --windows) windows=1; shift ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
expect_file() {
    [ -e "$prefix/$1" ] || fail "not installed: $1"
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
    cat "$prefix.log"
    exit 1
}

expect_file "$includedir/morvel/morvel.h"
expect_file "$libdir/cmake/morvel/morvelConfig.cmake"
expect_file "$libdir/cmake/morvel/morvelConfigVersion.cmake"
expect_file "$libdir/cmake/morvel/morvelTargets.cmake"
expect_file "$libdir/pkgconfig/morvel.pc"
expect_file "$docdir/README.md"
if [ "$windows" = 1 ]; then
    expect_file "$bindir/morvel.dll"
    expect_file "$bindir/morvel-example.exe"
    expect_file "$libdir/morvel.dll.a"
    expect_file examples/CMakeLists.txt
    expect_file examples/morvel_example.c
else
    expect_file "$libdir/libmorvel.so"
    expect_file "$docdir/examples/morvel_example.c"
    expect_file "$docdir/emulator.md"
    expect_file "$pythondir/morvel/__init__.py"

    # The host finds the plug-in and the emulator from its installed place.
    caps=$("$prefix/$bindir/morvel-host" caps 2>&1) || fail "installed morvel-host caps: $caps"
    [[ "$caps" == *"ABOUT=get"* ]] || fail "installed morvel-host caps printed: $caps"
    about=$("$prefix/$bindir/morvel-host" --emulate send ABOUT=get 2>&1) ||
        fail "installed morvel-host --emulate: $about"
    [[ "$about" == *"ABOUT= Rev3 11-15-04, "* ]] || fail "installed morvel-host --emulate printed: $about"

    # The binding, with PYTHONPATH alone, loads the library installed with it,
    # whatever MORVEL_LIBRARY or the loader's path say; and again after the
    # prefix moved. The binding's README is installed as docs.
    expect_file "$pythondir/morvel/_installed.py"
    expect_file "$docdir/python.md"
    if [ -n "$python" ]; then
        check_binding() {
            local root=$1 loaded
            loaded=$(env -u LD_LIBRARY_PATH MORVEL_LIBRARY=/nowhere/libmorvel.so PYTHONPATH="$root/$pythondir" \
                PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import os, sys, morvel
plugin = morvel.Plugin()
assert os.path.samefile(plugin.path, sys.argv[1]), (plugin.path, sys.argv[1])
assert os.path.dirname(morvel.__file__) == os.path.join(sys.argv[2], "morvel"), morvel.__file__
print(plugin.caps()[0])' "$root/$libdir/libmorvel.so" "$root/$pythondir" 2>&1) || fail "the binding installed in $root: $loaded"
            [ "$loaded" = "ABOUT=get" ] || fail "the binding installed in $root read: $loaded"
        }
        check_binding "$prefix"
        rm -rf "$prefix.moved"
        cp -a "$prefix" "$prefix.moved"
        check_binding "$prefix.moved"
        rm -rf "$prefix.moved"

        # And reads the emulated car, started from the installed bin folder.
        link="$prefix.route-box"
        rm -f "$link"
        "$prefix/$bindir/morvel-emulator" --link "$link" </dev/null >"$prefix.emulator.out" 2>&1 &
        emulator=$!
        for _ in $(seq 50); do
            grep -q '^READY ' "$prefix.emulator.out" && break
            sleep 0.1
        done
        read_rpm=$(env -u MORVEL_LIBRARY -u LD_LIBRARY_PATH MORVEL_COM1="$link" PYTHONPATH="$prefix/$pythondir" \
            PYTHONDONTWRITEBYTECODE=1 timeout 60 "$python" -c '
import morvel
plugin = morvel.Plugin()
assert plugin.request("PORT_NUM=set|1|LOGIN_VPW=get").status == 0
rpm = plugin.read("RPM")
plugin.request("LOGOUT=set")
print(rpm.unit, rpm.value > 0)' 2>&1) || fail "the installed binding against the emulator: $read_rpm"
        [ "$read_rpm" = "rpm True" ] || fail "the installed binding read RPM as: $read_rpm"
        kill -TERM "$emulator" 2>/dev/null
        wait "$emulator" 2>/dev/null || true
        rm -f "$link" "$prefix.emulator.out"
    fi
fi

# pkg-config finds the prefix from the file's own place.
pc_version=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --modversion morvel 2>&1) ||
    fail "pkg-config: $pc_version"
config_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$prefix/$libdir/cmake/morvel/morvelConfigVersion.cmake")
[ -n "$config_version" ] && [ "$pc_version" = "$config_version" ] ||
    fail "pkg-config says version '$pc_version', the CMake package '$config_version'"
pc_include=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=includedir morvel)
[ -f "$pc_include/morvel/morvel.h" ] || fail "pkg-config's includedir '$pc_include' holds no morvel/morvel.h"

if [ "$failures" -gt 0 ]; then
    echo "--- installed files"
    (cd "$prefix" && find . | sort)
    exit 1
fi
echo "PASS: installed into $prefix"
