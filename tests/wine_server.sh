#!/bin/sh
# The Windows tests' Wine prefix and its server, as CTest's fixture:
#   wine_server.sh start LOG  makes the prefix when it is not there yet and
#                             starts one persistent wineserver for it, with
#                             Wine's own processes, detached from the tests'
#                             output (what wineboot says goes to LOG)
#   wine_server.sh stop       ends that server and those processes
# The first Wine program of a prefix starts the server and Wine's own
# processes (services.exe, winedevice.exe...), which live as long as any
# Wine program runs.  Started by a test, they would hold that test's output
# pipe open, and CTest would wait on the test, long passed, until its
# timeout.
set -eu
case "$1" in
start)
    mkdir -p "$WINEPREFIX"
    # A server still running for the prefix (one that a Wine program which
    # ended a moment ago left for a few seconds, or one left running)
    # would refuse the persistent one: it ends first.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot --init </dev/null >"$2" 2>&1
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
