#!/bin/sh
# A Free Pascal compiler for Windows programs and the run-time units a
# console program needs, built from Debian's Free Pascal sources with the
# installed x86-64 compiler, for the tests' Pascal hosts:
#   free_pascal_windows.sh i386-win32|x86_64-win64 DIR
# leaves DIR/compiler (the compiler to run with -n -Fu"DIR/units") and
# DIR/units.  The installed compiler makes 64-bit Windows programs itself;
# for 32-bit ones the i386 compiler is built from its sources first.  The
# sources lack the compiler's message file, which the installed compiler
# has.  About 10 seconds, once per build tree.
set -eu
target=$1
dir=$2
host=$(readlink -f "$(command -v ppcx64)")
version=$("$host" -iV)
source=/usr/share/fpcsrc/$version
[ -d "$source/compiler" ] || { echo "no Free Pascal sources in $source (package fpc-source)" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir/units" "$dir/build"
log=$dir/build.log
run() {
    "$@" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
}

case $target in
i386-win32)
    c=$source/compiler
    mkdir -p "$dir/build/msg2inc" "$dir/build/messages" "$dir/build/compiler"
    run "$host" -FU"$dir/build/msg2inc" -o"$dir/build/msg2inc/msg2inc" "$c/utils/msg2inc.pp"
    (cd "$dir/build/messages" && run "$dir/build/msg2inc/msg2inc" "$(dirname "$host")/msg/errore.msg" msg msg)
    run "$host" -dI386 -Sg -O2 -Fu"$c" -Fu"$c/i386" -Fu"$c/x86" -Fu"$c/systems" \
        -Fi"$dir/build/messages" -Fi"$c" -Fi"$c/i386" -Fi"$c/x86" \
        -FU"$dir/build/compiler" -o"$dir/compiler" "$c/pp.pas"
    cpu=i386 os=win32 startup=sysinitpas ;;
x86_64-win64)
    ln -s "$host" "$dir/compiler"
    cpu=x86_64 os=win64 startup=sysinit ;;
*)
    echo "usage: $0 i386-win32|x86_64-win64 DIR" >&2; exit 2 ;;
esac

r=$source/rtl
unit() {
    run "$dir/compiler" -n -T$os -Sg -O2 -Fi"$r/inc" -Fi"$r/$cpu" -Fi"$r/x86" -Fi"$r/win" -Fi"$r/$os" \
        -Fu"$r/inc" -Fu"$r/objpas" -Fu"$r/win" -Fu"$r/$os" -Fu"$dir/units" -FE"$dir/units" "$@"
}
unit -Us "$r/$os/system.pp"
unit -Mobjfpc "$r/objpas/objpas.pp"
unit "$r/$os/$startup.pp"
unit "$r/inc/fpintres.pp"
