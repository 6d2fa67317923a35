#!/usr/bin/env bash
# Makes the build's package with cpack and checks what is in it.
#
#   check_archive.sh --build DIR --work DIR --deb
#   check_archive.sh --build DIR --work DIR --zip --check-exports SCRIPT --objdump OBJDUMP
#
# deb: dpkg-deb's listing holds the library, the header, the package files,
# the tools, the binding and the docs, and nothing of the build tree (tests,
# bytecode); its fields name the package, version and architecture and the
# runtimes it needs; its binaries are stripped, and the dbgsym package beside
# it holds their debugging information. zip: the DLL, its import library, the header, the
# example, the package files; the DLL in it exports exactly what a host looks
# up and imports only system DLLs.
set -euo pipefail

kind=
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --deb) kind=deb; shift ;;
        --zip) kind=zip; shift ;;
        --check-exports) check_exports=$2; shift 2 ;;
        --objdump) objdump=$2; shift 2 ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done

failures=0
build_ids=()
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
generator=$( [ "$kind" = deb ] && echo DEB || echo ZIP )
if ! (cd "$build" && cpack -G "$generator" -B "$work" >"$work/cpack.log" 2>&1); then
    cat "$work/cpack.log"
    exit 1
fi
package=$(find "$work" -maxdepth 1 -name "*.$kind" ! -name "*-dbgsym_*" | head -n 1)
[ -n "$package" ] || { echo "FAIL: cpack made no .$kind"; cat "$work/cpack.log"; exit 1; }
echo "package: $(basename "$package")"

# The archive's entries, one path a line, without the leading "./" or top folder.
if [ "$kind" = deb ]; then
    dpkg-deb -c "$package" >"$work/listing.raw"
    # "lrwxrwxrwx root/root 0 date time ./usr/bin/x -> y": the path is field 6.
    awk '{ path = $6; sub(/^\.\//, "", path); if (path != "") print path }' "$work/listing.raw" >"$work/listing"
else
    cmake -E tar tf "$package" | sed 's|^[^/]*/||' | grep -v '^$' >"$work/listing"
fi

expect_entry() {
    grep -qxE "$1/?" "$work/listing" || fail "not in the package: $1"
}
forbid_entries() {
    if grep -E "$1" "$work/listing"; then fail "in the package, but should not be: the entries above"; fi
}

if [ "$kind" = deb ]; then
    for entry in usr/include/morvel/morvel.h usr/lib/libmorvel.so usr/lib/libmorvel.so.0 \
        usr/lib/cmake/morvel/morvelConfig.cmake usr/lib/cmake/morvel/morvelConfigVersion.cmake \
        usr/lib/cmake/morvel/morvelTargets.cmake usr/lib/pkgconfig/morvel.pc \
        usr/bin/morvel-host usr/bin/morvel-emulator \
        usr/libexec/morvel/morvel-host usr/libexec/morvel/morvel-emulator usr/libexec/morvel/libmorvel.so \
        usr/lib/python3/dist-packages/morvel/__init__.py usr/lib/python3/dist-packages/morvel/plugin.py \
        usr/lib/python3/dist-packages/morvel/_installed.py usr/share/doc/morvel/python.md \
        usr/share/doc/morvel/README.md usr/share/doc/morvel/examples/morvel_example.c; do
        expect_entry "$entry"
    done
    grep -q ' \./usr/bin/morvel-host -> \.\./libexec/morvel/morvel-host$' "$work/listing.raw" ||
        fail "usr/bin/morvel-host is not a link to ../libexec/morvel/morvel-host"
    forbid_entries '(_tests?$|/tests?/|__pycache__|\.pyc$|\.o$|CMakeFiles)'

    # The binaries are stripped; their debugging information, under the
    # binaries' build ids, is in the dbgsym package beside it.
    mkdir -p "$work/unpacked"
    dpkg-deb -x "$package" "$work/unpacked"
    for binary in usr/lib/libmorvel.so.0 usr/libexec/morvel/morvel-host usr/libexec/morvel/morvel-emulator; do
        sections=$(readelf -S -W "$work/unpacked/$binary" 2>&1) || { fail "readelf $binary: $sections"; continue; }
        if grep -qE ' \.(debug_info|symtab) ' <<<"$sections"; then fail "not stripped: $binary"; fi
        build_id=$(readelf -n "$work/unpacked/$binary" | sed -n 's/^ *Build ID: *//p')
        [ -n "$build_id" ] || fail "no build id: $binary"
        build_ids+=("$build_id")
    done
    debug_package=$(find "$work" -maxdepth 1 -name "*-dbgsym_*.ddeb" | head -n 1)
    if [ -z "$debug_package" ]; then
        fail "cpack made no dbgsym package"
    else
        [ "$(dpkg-deb -f "$debug_package" Depends)" = "morvel (= $(dpkg-deb -f "$package" Version))" ] ||
            fail "the dbgsym package depends on: $(dpkg-deb -f "$debug_package" Depends)"
        debug_listing=$(dpkg-deb -c "$debug_package")
        for build_id in "${build_ids[@]}"; do
            grep -q "\./usr/lib/debug/\.build-id/${build_id:0:2}/${build_id:2}\.debug$" <<<"$debug_listing" ||
                fail "no debugging information for build id $build_id in $(basename "$debug_package")"
        done
    fi

    field() { dpkg-deb -f "$package" "$1"; }
    # The figures the README gives, measured here: scripts/docs copies them in.
    megabytes() { awk -v b="$1" 'BEGIN { m = b / 1000000; printf(m < 1 ? "%.2f" : "%.1f", m) }'; }
    figures="The package is $(megabytes "$(stat -c %s "$package")") MB, \
$(megabytes "$(( $(field Installed-Size) * 1024 ))") MB installed"
    if [ -n "$debug_package" ]; then
        figures="$figures (the debugging package $(megabytes "$(stat -c %s "$debug_package")") MB)"
    fi
    mkdir -p "$build/docs"
    echo "$figures." >"$build/docs/package-figures.txt"
    echo "figures: $figures"
    [ "$(field Package)" = morvel ] || fail "Package: $(field Package)"
    [[ "$(field Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+-1$ ]] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
    depends=$(field Depends)
    for runtime in libc6 libstdc++6; do
        [[ "$depends" == *"$runtime"* ]] || fail "Depends does not name $runtime: $depends"
    done
else
    for entry in bin/morvel.dll bin/morvel-example.exe lib/morvel.dll.a include/morvel/morvel.h \
        lib/cmake/morvel/morvelConfig.cmake lib/cmake/morvel/morvelTargets.cmake lib/pkgconfig/morvel.pc \
        examples/CMakeLists.txt examples/morvel_example.c share/doc/morvel/README.md; do
        expect_entry "$entry"
    done
    # Only the DLL and the example: not the Windows test programs.
    if grep -E '^bin/.*\.exe$' "$work/listing" | grep -vx 'bin/morvel-example.exe'; then
        fail "test programs in the package: the entries above"
    fi
    forbid_entries '(python|morvel-host|morvel-emulator)'

    mkdir -p "$work/unpacked"
    (cd "$work/unpacked" && cmake -E tar xf "$package")
    dll=$(find "$work/unpacked" -name morvel.dll | head -n 1)
    cmake -DFORMAT=pe -DLIBRARY="$dll" -DOBJDUMP="$objdump" -P "$check_exports" || fail "the packaged DLL's exports"
    for binary in "$dll" "$(dirname "$dll")/morvel-example.exe"; do
        if "$objdump" -h "$binary" | grep -q ' \.debug_info '; then fail "not stripped: $(basename "$binary")"; fi
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "--- listing"
    cat "$work/listing"
    exit 1
fi
echo "PASS: $(basename "$package"), $(wc -l <"$work/listing") entries"
