#!/bin/sh
# A host built against an unpacked package as its users build one, and run:
# the project of tests/consumer with CMake's find_package (with TOOLCHAIN,
# cross-compiled, its programs run by the toolchain's emulator), and on
# Linux the same host built with pkg-config.
#   check_consumer.sh PACKAGE BUILD [TOOLCHAIN]
# PACKAGE is the package's top folder, or one folder holding only it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
package=$1 build=$2 toolchain=${3:-}
[ -d "$package/include" ] || package=$(echo "$package"/*)
rm -rf "$build" && mkdir -p "$build" && build=$(cd "$build" && pwd)
cmake -S "$here/consumer" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$package" \
      ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"}
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure
[ -z "$toolchain" ] || exit 0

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
