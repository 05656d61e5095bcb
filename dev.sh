#!/usr/bin/env bash
# The project's two everyday commands, on a fresh Debian machine or this one:
#   ./dev.sh show   installs what is missing, builds every target and shows
#                   the device through each of them
#   ./dev.sh test   installs what is missing, builds every target and runs
#                   every test on every target
#   ./dev.sh check  builds the Linux target alone and runs its tests: the
#                   edit-build-test loop, in seconds
#   ./dev.sh bench  the benchmark on every target (Windows under Wine), with
#                   the ratios it is held to, and the 32-bit Windows text
#                   forms against the 64-bit ones
#   ./dev.sh package  the release packages (archives, Debian packages, Python
#                   wheels), in build/<target>/packages
#   ./dev.sh wine win32|win64 PROGRAM [ARGUMENT...]  runs a program of
#                   build/<target>/bin, in that folder, under Wine in the
#                   build's own prefix (build/wineprefix)
#   ./dev.sh fuzz [SECONDS]  the fuzzers of the text forms, the record's reader,
#                   the trace library's .ini and the scenario's loader, 60
#                   seconds each unless told
#   ./dev.sh sources  only fetches the libraries' sources that the build
#                     tree lacks (the others fetch them too)
# Each step (installing, configuring, building, testing a target) is one
# line; what it prints goes to its log in build/logs, of which a failed
# step shows the end.
set -euo pipefail
cd "$(dirname "$0")"

presets=(linux win32 win64 sanitize)
packages=(cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
          clang libclang-rt-dev python3 fp-compiler fpc-source libcli11-dev nlohmann-json3-dev libfast-float-dev tmux locales
          mono-devel lld llvm jq python3-jsonschema python3-pandas
          lintian dpkg-dev pkgconf python3-venv python3-wheel python3-dask python3-distributed
          xvfb xdotool imagemagick)

# Runs a step, COMMAND..., printing one line for it: what it does, then ok
# and the seconds it took, or "failed", the last 30 lines of its output and
# the log that holds all of it, build/logs/NAME.log; a failure ends dev.sh.
#   step NAME DESCRIPTION COMMAND...
step() {
    local log="build/logs/$1.log" start=$SECONDS status
    printf '%s ... ' "$2"
    shift 2
    mkdir -p build/logs
    set +e
    (set -e; "$@") >"$log" 2>&1 </dev/null
    status=$?
    set -e
    if [ $status -eq 0 ]; then
        echo "ok ($((SECONDS - start)) s)"
        return
    fi
    echo "failed"
    tail -n 30 "$log"
    echo "(all of it: $log)"
    exit $status
}

install_missing() {
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    if dpkg --print-foreign-architectures | grep -qx i386 && [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    local steps="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
    local as_root=(sh -c)
    if [ "$(id -u)" -ne 0 ]; then
        if ! sudo -n true 2>/dev/null; then
            echo "Missing packages. As root, run:" >&2
            echo "  $steps" >&2
            exit 1
        fi
        as_root=(sudo sh -c)
    fi
    step install "installing ${#missing[@]} Debian packages (named in build/logs/install.log)" \
        "${as_root[@]}" "echo 'Installing: ${missing[*]}' && $steps"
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
    local missing=() name
    for name in "$@"; do
        [ -d "build/$name-source" ] || missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] ||
        step sources "fetching Debian's source packages: ${missing[*]}" fetch_sources "${missing[@]}"
}

# Run as a step, in a shell of its own, which removes apt's folder as it ends.
fetch_sources() {
    local name
    apt_dir=$(mktemp -d)
    trap 'rm -rf "$apt_dir"' EXIT
    mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/download"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        >"$apt_dir/sources/debian-source.sources"
    local options=(-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
                   -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
    apt-get "${options[@]}" update
    (cd "$apt_dir/download" && apt-get "${options[@]}" source --download-only "$@")
    for name in "$@"; do
        # Unpacked beside its place and renamed into it once whole: an
        # interrupted run leaves nothing that passes for the sources.
        rm -rf "build/$name-source.partial" && mkdir "build/$name-source.partial"
        tar -xf "$apt_dir/download/${name}_"*.orig.tar.* -C "build/$name-source.partial" --strip-components=1
        mv "build/$name-source.partial" "build/$name-source"
    done
}

configure_and_build() {
    step "configure-$1" "configuring $1" cmake --preset "$1"
    step "build-$1" "building $1" cmake --build --preset "$1"
}

build_all() {
    debian_sources "${source_packages[@]}"
    local preset
    for preset in "${presets[@]}"; do
        configure_and_build "$preset"
    done
}

# Wine in the build's own prefix, made the first time; its messages (a new
# prefix, missing optional components) stay out of the programs' output.
wine_env() {
    export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    [ -f "$WINEPREFIX/system.reg" ] || step wineboot "making the Wine prefix build/wineprefix" wineboot --init
}

show() {
    wine_env
    echo
    echo "== Linux x86-64: build/linux/bin/libappareil_fictif.so"
    build/linux/bin/device-host show build/linux/bin/libappareil_fictif.so
    echo
    show_windows win32 "32-bit"
    echo
    show_windows win64 "64-bit"
}

show_windows() {
    echo "== $2 Windows, under Wine: build/$1/bin/appareil_fictif.dll"
    (cd "build/$1/bin" && wine device-host.exe show appareil_fictif.dll)
}

# Each target's packages (its archive, on Linux the Debian packages) and
# the Python wheel made of its archive, in build/<target>/packages.
package() {
    local preset archive
    for preset in linux win32 win64; do
        (cd "build/$preset" && cpack 2>/dev/null | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
        archive=$(find "build/$preset/packages" -maxdepth 1 -name '*.zip' -o -maxdepth 1 -name '*.tar.gz')
        /usr/bin/python3 packaging/wheel.py "$archive" . "$PWD/build/$preset/packages"
    done
}

# The tests of a target, as one step whose line is followed by CTest's own
# summary, which CI reads: on success its line, on failure the log's last
# 30 lines, from the summary on if that starts earlier.
test_target() {
    local log="build/logs/test-$1.log" start=$SECONDS status summary from
    printf 'testing %s ... ' "$1"
    mkdir -p build/logs
    set +e
    ctest --preset "$1" >"$log" 2>&1 </dev/null
    status=$?
    set -e
    summary=$(grep -n 'tests passed, .* tests failed out of' "$log" | tail -n 1 | cut -d: -f1)
    if [ $status -eq 0 ]; then
        echo "ok ($((SECONDS - start)) s)"
        [ -z "$summary" ] || sed -n "${summary}p" "$log"
        return
    fi
    echo "failed"
    from=$(( $(wc -l <"$log") - 29 ))
    [ -n "$summary" ] && [ "$summary" -lt "$from" ] && from=$summary
    tail -n "+$(( from > 1 ? from : 1 ))" "$log"
    echo "(all of it: $log)"
    return $status
}

run_tests() {
    local preset status=0
    for preset in "${presets[@]}"; do
        test_target "$preset" || status=1
    done
    return $status
}

usage() {
    echo "usage: $0 show|test|check|bench|package|wine win32|win64 PROGRAM [ARGUMENT...]|fuzz [SECONDS]|sources" >&2
    exit 2
}

case "${1:-}" in
    show) install_missing; build_all; show ;;
    test) install_missing; build_all; run_tests ;;
    check) debian_sources "${source_packages[@]}"
           [ -f build/linux/CMakeCache.txt ] || step configure-linux "configuring linux" cmake --preset linux
           step build-linux "building linux" cmake --build --preset linux
           test_target linux ;;
    package) install_missing; debian_sources "${source_packages[@]}"
             for preset in linux win32 win64; do configure_and_build "$preset"; done
             package ;;
    wine) [[ ${2:-} == win32 || ${2:-} == win64 ]] && [ -n "${3:-}" ] || usage
          if [ ! -f "build/$2/bin/$3" ]; then
              echo "build/$2/bin/$3 is not built: ./dev.sh show builds every target" >&2
              exit 2
          fi
          wine_env
          cd "build/$2/bin"
          exec wine "${@:3}" ;;
    bench) install_missing; build_all
           # Interleaved repetitions spread a noisy moment of a shared machine
           # over every benchmark instead of one.
           status=0
           echo "== bench: linux"
           build/linux/bin/bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
                                 --benchmark_report_aggregates_only=true || status=1
           wine_env
           for preset in win32 win64; do
               echo "== bench: $preset, under Wine"
               (cd "build/$preset/bin" &&
                wine bench.exe --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
                               --benchmark_report_aggregates_only=true) || status=1
           done
           echo "== bench: 32-bit against 64-bit Windows, at once on one core"
           python3 bench/compare_bitness.py build/win32/bin build/win64/bin || status=1
           exit $status ;;
    sources) debian_sources "${source_packages[@]}" ;;
    fuzz) install_missing; debian_sources "${source_packages[@]}"; configure_and_build sanitize
          # An open-ended search from the seeds, its finds kept in the build's
          # corpus, and the inputs that fail in build/sanitize/fuzz_failed.
          for target in text_forms records ini scenario; do
              mkdir -p "build/sanitize/fuzz_corpus/$target" build/sanitize/fuzz_failed
              build/sanitize/bin/fuzz_$target -max_total_time="${2:-60}" -print_final_stats=1 \
                  -artifact_prefix="build/sanitize/fuzz_failed/$target-" \
                  "build/sanitize/fuzz_corpus/$target" "tests/fuzz_corpus/$target"
          done ;;
    *) usage ;;
esac
