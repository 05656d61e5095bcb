#!/bin/bash
# A host built against an unpacked package as its users build one, and run:
# the project of tests/consumer with CMake's find_package (with TOOLCHAIN,
# cross-compiled, its programs run by the toolchain's emulator), and on
# Linux the same host built with pkg-config.
# Cross-compiled for Windows, with MSVC_TARGET (i686-pc-windows-msvc,
# x86_64-pc-windows-msvc) it is built in Microsoft's conventions too
# (tests/consumer/msvc), and each build links the import library of its kind.
#   check_consumer.sh PACKAGE BUILD [TOOLCHAIN MSVC_TARGET]
# PACKAGE is the package's top folder, or one folder holding only it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
package=$1 build=$2 toolchain=${3:-} msvc_target=${4:-}
[ -d "$package/include" ] || package=$(echo "$package"/*)
rm -rf "$build" && mkdir -p "$build" && build=$(cd "$build" && pwd)

# consumer SOURCE BUILD IMPORT_LIBRARY CMAKE_ARGUMENT...
consumer() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$package" "${@:4}"
    cmake --build "$2"
    if [ -n "$3" ] && ! grep -q "lib/$3 " "$2/build.ninja"; then
        echo "the host of $2 is not linked with lib/$3"
        exit 1
    fi
    ctest --test-dir "$2" --output-on-failure
}
if [ -n "$toolchain" ]; then
    consumer "$here/consumer" "$build" libappareil_fictif.dll.a "-DCMAKE_TOOLCHAIN_FILE=$toolchain"
    consumer "$here/consumer/msvc" "$build/msvc" appareil_fictif.lib \
             "-DCMAKE_TOOLCHAIN_FILE=$here/consumer/msvc/toolchain.cmake" "-DAF_MSVC_TARGET=$msvc_target" \
             "-DCMAKE_C_STANDARD_LIBRARIES=/usr/${msvc_target%%-*}-w64-mingw32/lib/libkernel32.a"
    exit 0
fi
consumer "$here/consumer" "$build" ""

echo "== pkg-config"
PKG_CONFIG_PATH=$(dirname "$(find "$package" -name appareil_fictif.pc)")
export PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs appareil_fictif)
echo "cc host.c $flags"
# shellcheck disable=SC2086 # the flags are words
cc -o "$build/pkg_config_host" "$here/consumer/host.c" $flags
libdir=$(pkg-config --variable=libdir appareil_fictif)
expected=$(printf 'Appareil fictif\n-11.1')
for preload in "" "$(pkg-config --variable=trace_library appareil_fictif)"; do
    got=$(LD_PRELOAD=$preload APPAREIL_FICTIF_TRACE_LOG="$build/pkg_config.jsonl" LD_LIBRARY_PATH="$libdir" \
          "$build/pkg_config_host")
    if [ "$got" != "$expected" ]; then
        echo "the host built with pkg-config printed, with LD_PRELOAD=$preload:"
        echo "$got"
        exit 1
    fi
done
grep -q '"call":"stdead"' "$build/pkg_config.jsonl" || { echo "the traced host left no record"; exit 1; }
echo "the host built with pkg-config runs, and through the trace library"
