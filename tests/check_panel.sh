#!/bin/sh
# appareil_fictif_panel.exe as a person sees and works it: in a virtual
# screen, watching a host of the scenario library that reads analog input 1
# in a loop and switches relay 1 by it; a driver types a value into the
# input's field and switches it to "by hand" by the controls' IDs, the host
# reads it and the panel lights relay 1's lamp; its picture is kept.
#   check_panel.sh BIN PICTURE   (under the Wine prefix of the tests)
set -u
bin=$1 picture=$2
work=$(mktemp -d /tmp/panel-test.XXXXXX)
failed=0
fail() { echo "FAILED: $*"; failed=1; }
xvfb_pid= host_pid= panel_pid=
cleanup() {
    touch "$work/stop"
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
    [ -n "$host_pid" ] && wait "$host_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until the command's output holds the pattern, 60 s at most.
wait_for() {
    pattern=$1; shift
    for _ in $(seq 300); do "$@" 2>/dev/null | grep -q "$pattern" && return 0; sleep 0.2; done
    return 1
}

# A screen of its own: the display the X server chose.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY

printf 'inputs:\n  analog:\n    1: 2\n' > "$work/scenario.yaml"
APPAREIL_FICTIF_SCENARIO="Z:$work/scenario.yaml" \
    wine "$bin/live_host.exe" "$bin/appareil_fictif_scenario.dll" "Z:$work/stop" > "$work/host" 2>&1 &
host_pid=$!
wait_for "^read 2" cat "$work/host" || fail "the host did not start: $(cat "$work/host")"
# The host's process id, as Windows gives it: the one following this scenario.
pid=$(wine "$bin/device-host.exe" live --json | python3 -c "
import json, sys
print(next(e['id'] for e in json.load(sys.stdin) if '$(basename "$work")' in e['file']))")

# On a Wine desktop of its own, a window of the virtual screen: the
# explorer of Wine's default desktop may have started with no screen.
wine explorer /desktop=af-panel-"$pid",900x660 "$bin/appareil_fictif_panel.exe" "$pid" > "$work/panel" 2>&1 &
panel_pid=$!
wine "$bin/panel_driver.exe" "$pid" set 1 7.5 || fail "the driver found no panel: $(cat "$work/panel")"
wait_for "^read 7.5" cat "$work/host" || fail "the host did not read what the panel set: $(cat "$work/host")"
wait_for "ON" wine "$bin/panel_driver.exe" "$pid" text 271 || fail "relay 1's lamp is not lit"
wait_for "7.5  (by hand)" wine "$bin/panel_driver.exe" "$pid" text 211 || fail "the panel does not show the value read"
# The picture, once the panel has drawn what it read and a second's rate.
sleep 1
window=$(xdotool search --name "^af-panel-$pid" | head -n 1)
import -window "$window" -crop "$(wine "$bin/panel_driver.exe" "$pid" rect | tr -d '\r')" +repage "$picture" ||
    fail "no picture of the panel"

# Released, the host reads the scenario's value again.
wine "$bin/panel_driver.exe" "$pid" click 104
wait_for "^read 2" sh -c "tail -n 1 '$work/host'" || fail "the released input is not the scenario's again"
wine "$bin/panel_driver.exe" "$pid" close
wait "$panel_pid"
panel_pid=
[ $failed = 0 ] && echo "the panel set analog input 1 and lit relay 1: $picture"
exit $failed
