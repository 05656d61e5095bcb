#!/usr/bin/env bash
# The project's two everyday commands, on a fresh Debian machine or this one:
#   ./dev.sh show   installs what is missing, builds every target and shows
#                   the device through each of them
#   ./dev.sh test   installs what is missing, builds every target and runs
#                   every test on every target
#   ./dev.sh bench  the benchmark on every target (Windows under Wine), with
#                   the ratios it is held to, and the 32-bit Windows text
#                   forms against the 64-bit ones
#   ./dev.sh package  the release packages, in build/<target>/packages
#   ./dev.sh fuzz [SECONDS]  the fuzzers of the text forms, the record's reader
#                   and the trace library's .ini, 60 seconds each unless told
#   ./dev.sh sources  only fetches the libraries' sources that the build
#                     tree lacks (the others fetch them too)
set -euo pipefail
cd "$(dirname "$0")"

presets=(linux win32 win64 sanitize)
packages=(cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
          clang libclang-rt-dev python3 fp-compiler fpc-source libcli11-dev nlohmann-json3-dev libfast-float-dev tmux locales
          mono-devel lld llvm)

install_missing() {
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    if dpkg --print-foreign-architectures | grep -qx i386 && [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    local steps="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        sh -c "$steps"
    elif sudo -n true 2>/dev/null; then
        sudo sh -c "$steps"
    else
        echo "Missing packages. As root, run:" >&2
        echo "  $steps" >&2
        exit 1
    fi
}

# Libraries built from Debian's own source packages, as GoogleTest is from
# /usr/src/googletest: the same sources for every target (Google Benchmark
# for the Windows ones only).
source_packages=(benchmark simdjson muparser yaml-cpp)

# Fetches the upstream sources of each named bookworm source package that
# the build tree lacks into build/<name>-source.  apt fetches and checks
# them against the signed archive, with a source list of the build tree's
# own, leaving the machine's apt configuration as it is.
debian_sources() {
    local missing=() name apt_dir
    for name in "$@"; do
        [ -d "build/$name-source" ] || missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return
    apt_dir=$(mktemp -d)
    mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/download"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        >"$apt_dir/sources/debian-source.sources"
    local options=(-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
                   -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
    mkdir -p build
    local log=$PWD/build/debian-sources.log
    if apt-get "${options[@]}" update >"$log" 2>&1 &&
       (cd "$apt_dir/download" && apt-get "${options[@]}" source --download-only "${missing[@]}" >>"$log" 2>&1); then
        for name in "${missing[@]}"; do
            # Unpacked beside its place and renamed into it once whole: an
            # interrupted run leaves nothing that passes for the sources.
            rm -rf "build/$name-source.partial" && mkdir "build/$name-source.partial"
            tar -xf "$apt_dir/download/${name}_"*.orig.tar.* -C "build/$name-source.partial" --strip-components=1
            mv "build/$name-source.partial" "build/$name-source"
        done
    else
        echo "Debian's source packages could not be fetched into build/ (apt says why in build/debian-sources.log): ${missing[*]}" >&2
    fi
    rm -rf "$apt_dir"
}

build_all() {
    debian_sources "${source_packages[@]}"
    local preset
    for preset in "${presets[@]}"; do
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset"
    done
}

# Wine's own messages (a new prefix, missing optional components) go to the
# build's log, not into the device's output.
wine_env() {
    export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >"build/wineboot.log" 2>&1
}

show() {
    echo "== Linux x86-64: build/linux/bin/libappareil_fictif.so"
    build/linux/bin/device-host show build/linux/bin/libappareil_fictif.so
    echo
    show_windows win32 "32-bit"
    echo
    show_windows win64 "64-bit"
}

show_windows() {
    echo "== $2 Windows, under Wine: build/$1/bin/appareil_fictif.dll"
    (wine_env && cd "build/$1/bin" && wine device-host.exe show appareil_fictif.dll)
}

package() {
    local preset
    for preset in linux win32 win64; do
        (cd "build/$preset" && cpack | tail -1)
    done
}

run_tests() {
    local preset
    for preset in "${presets[@]}"; do
        echo "== tests: $preset"
        ctest --preset "$preset"
    done
}

case "${1:-}" in
    show) install_missing; build_all; show ;;
    test) install_missing; build_all; run_tests ;;
    package) install_missing; build_all; package ;;
    bench) install_missing; build_all
           # Interleaved repetitions spread a noisy moment of a shared machine
           # over every benchmark instead of one.
           status=0
           echo "== bench: linux"
           build/linux/bin/bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
                                 --benchmark_report_aggregates_only=true || status=1
           for preset in win32 win64; do
               echo "== bench: $preset, under Wine"
               (wine_env && cd "build/$preset/bin" &&
                wine bench.exe --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
                               --benchmark_report_aggregates_only=true \
                               --benchmark_out=../bench.json --benchmark_out_format=json) || status=1
           done
           echo "== bench: 32-bit against 64-bit Windows"
           python3 bench/compare_bitness.py build/win32/bench.json build/win64/bench.json || status=1
           exit $status ;;
    sources) debian_sources "${source_packages[@]}" ;;
    fuzz) install_missing; debian_sources "${source_packages[@]}"; cmake --preset sanitize >/dev/null; cmake --build --preset sanitize
          # An open-ended search from the seeds, its finds kept in the build's
          # corpus, and the inputs that fail in build/sanitize/fuzz_failed.
          for target in text_forms records ini; do
              mkdir -p "build/sanitize/fuzz_corpus/$target" build/sanitize/fuzz_failed
              build/sanitize/bin/fuzz_$target -max_total_time="${2:-60}" -print_final_stats=1 \
                  -artifact_prefix="build/sanitize/fuzz_failed/$target-" \
                  "build/sanitize/fuzz_corpus/$target" "tests/fuzz_corpus/$target"
          done ;;
    *) echo "usage: $0 show|test|bench|package|fuzz [SECONDS]|sources" >&2; exit 2 ;;
esac
