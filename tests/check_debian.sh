#!/bin/sh
# The Debian packages of a build, as a Debian user meets them:
#   check_debian.sh PACKAGES WORK
# lintian finds no error in them; unpacked by dpkg-deb, device-host shows
# the device and a host traced through the trace library gets the device
# beside it; a host is built against them by CMake and by pkg-config; and
# dpkg installs and removes them in a tree of WORK's with a database of its
# own (--root), never in the machine's own folders.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
packages=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)
set -- "$packages"/*.deb
[ $# -eq 3 ] || { echo "expected three packages in $packages, found: $*"; exit 1; }

echo "== lintian"
lintian --fail-on error "$@"

echo "== dpkg-deb -x"
for deb in "$@"; do
    dpkg-deb -x "$deb" "$work/unpacked"
    dpkg-deb -x "$deb" "$work/alone"
    dpkg-deb -f "$deb" Package Depends
    # A package of binaries depends on the glibc of their newest symbol version.
    newest=$(find "$work/alone" -type f \( -name '*.so.*' -o -path '*/bin/*' \) -exec objdump -T {} + |
             grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1 | cut -d_ -f2)
    if [ -n "$newest" ] && ! dpkg-deb -f "$deb" Depends | grep -q "libc6 (>= $newest)"; then
        echo "$deb's binaries need glibc $newest, and it does not depend on libc6 (>= $newest)"
        exit 1
    fi
    rm -rf "$work/alone"
done
usr=$work/unpacked/usr
lib=$usr/lib/x86_64-linux-gnu
"$usr/bin/device-host" show "$lib/libappareil_fictif.so" | grep -q "température °C"
# The trace library's default target is the device library beside it.
rm -f "$work/traced.jsonl"
APPAREIL_FICTIF_TRACE_LOG=$work/traced.jsonl "$usr/bin/device-host" call "$lib/libappareil_fictif_trace.so.1" stdead 2 |
    grep -qx -- "-11.1"
grep -q "\"target\":\"$lib/libappareil_fictif.so\".*\"forwarded\":66" "$work/traced.jsonl" ||
    { echo "the trace library did not forward to the device library beside it:"; head -n 3 "$work/traced.jsonl"; exit 1; }
echo "device-host and a traced host run from the unpacked packages"

echo "== a host built against them"
PKG_CONFIG_SYSROOT_DIR=$work/unpacked bash "$here/check_consumer.sh" "$usr" "$work/consumer"

echo "== dpkg --root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The throwaway tree has no libc6 of its own to satisfy the dependencies.
dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless -i "$@" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; exit 1; }
dpkg --root="$root" -l | grep -E '^ii +(libappareil-fictif1|libappareil-fictif-dev|appareil-fictif-tools) '
"$root/usr/bin/device-host" check "$root/usr/lib/x86_64-linux-gnu/libappareil_fictif.so"
dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless --purge \
     appareil-fictif-tools libappareil-fictif-dev libappareil-fictif1 >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; exit 1; }
left=$(find "$root/usr" -type f -o -type l 2>/dev/null || true)
[ -z "$left" ] || { echo "dpkg --purge left: $left"; exit 1; }
echo "installed, used and purged in $root"
