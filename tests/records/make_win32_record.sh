#!/bin/sh
# Makes win32.jsonl, the record of a host on 32-bit Windows: device-host
# calling every export of the 32-bit trace library under Wine, forwarded to
# the device library beside it.  Run from the top of the tree after
# building the win32 preset.
set -eu
bin=build/win32/bin
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
APPAREIL_FICTIF_TRACE_LOG="$work/record.jsonl" wine "$bin/device-host.exe" call "$bin/appareil_fictif_trace.dll" \
    stdtitre -- _ctitre -- stddetail -- _cdetail -- stdea 0 -- _cea 2 -- stdnea 1 -- _cnea -1 -- \
    stdead -3 -- _cead 1 -- stdnead 0 -- _cnead 5 -- stdeb 0 -- _ceb 1 -- stdneb 0 -- _cneb 2 -- \
    stdsa 0 1234 -- _csa 0 -5 -- stdnsa 0 -- _cnsa 1 -- stdsad 0 -0.0 -- stdrsad 0 -- \
    _csad 0 nan:0x7ff8000000000123 -- stdnsad 0 -- _cnsad 0 -- stdrsa 0 -- _crsa 0 -- stdrsad 0 -- \
    _crsad 0 -- stdsb 2 1 -- _csb 3 1 -- stdnsb 0 -- _cnsb 3 -- stdrsb 2 -- _crsb 3 -- \
    stdeadouble 1.5 -- _ceadouble -0.0 -- stdneadouble 2 -- _cneadouble nan -- stdsadouble 0 16777217 -- \
    _csadouble 0 1e300 -- stdnsadouble 0 -- _cnsadouble 0.9 -- stdebdouble 1 -- _cebdouble inf -- \
    stdnebdouble 0 -- _cnebdouble 1.7 -- stdsbdouble 1 1 -- _csbdouble 1 0 -- stdnsbdouble 1 -- \
    _cnsbdouble 7 -- stdeadstr 0 -- _ceadstr "2,5" -- stdneadstr 1 -- _cneadstr "" -- \
    stdsadstr 0 "2,5" -- _csadstr 0 -0.0 -- stdnsadstr 0 -- _cnsadstr x -- stdebstr 1 -- _cebstr 0 -- \
    stdnebstr 0 -- _cnebstr 1 -- stdsbstr 0 1 -- _csbstr 0 "é€" -- stdnsbstr 0 -- _cnsbstr 3 -- \
    stdsadstr 0 -1e-400 -- _crsad 0 >/dev/null
cp "$work/record.jsonl" tests/records/win32.jsonl
rm -r "$work"
