#!/bin/sh
# appareil_fictif_panel.exe as a person sees and works it: in a virtual
# screen, watching a host of the scenario library that reads analog input 1
# in a loop and switches relay 1 by it; its picture is kept.
#   check_panel.sh BIN PICTURE [MODE]   (under the Wine prefix of the tests)
# MODE is what the person does:
#   controls  (the default) a driver types a value into the input's field and
#             switches it to "by hand" by the controls' IDs; the host reads it
#             and the panel lights relay 1's lamp; "Release every input"
#   keyboard  the keys alone: Tab to the input's field, the value typed, Enter
#             sets it by hand; Tab to its "By hand" switch, Space releases it
#   dpi       the panel at 96 and at 144 dots per inch (the prefix's LogPixels,
#             given back after): every control's rectangle and the font (the
#             height of a list's line) 1.5 times as large
set -u
bin=$1 picture=$2 mode=${3:-controls}
work=$(mktemp -d /tmp/panel-test.XXXXXX)
failed=0
fail() { echo "FAILED: $*"; failed=1; }
xvfb_pid= host_pid= panel_pid= dpi_saved=
fonts='HKCC\Software\Fonts'
set_dpi() { wine reg add "$fonts" /v LogPixels /t REG_DWORD /d "$1" /f > /dev/null 2>&1; }
cleanup() {
    touch "$work/stop"
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
    [ -n "$host_pid" ] && wait "$host_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$dpi_saved" ] && set_dpi "$dpi_saved"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Waits until the command's output holds the pattern, 60 s at most.
wait_for() {
    pattern=$1; shift
    for _ in $(seq 300); do "$@" 2>/dev/null | grep -q "$pattern" && return 0; sleep 0.2; done
    return 1
}
driver() { wine "$bin/panel_driver.exe" "$pid" "$@" | tr -d '\r'; }

# A screen of its own: the display the X server chose.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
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

# On a Wine desktop of its own (SIZE), a window of the virtual screen: the
# explorer of Wine's default desktop may have started with no screen.
start_panel() {
    wine explorer /desktop=af-panel-"$pid","$1" "$bin/appareil_fictif_panel.exe" "$pid" > "$work/panel" 2>&1 &
    panel_pid=$!
    driver rect > /dev/null || fail "the driver found no panel: $(cat "$work/panel")"
}
close_panel() {
    driver close
    wait "$panel_pid"
    panel_pid=
}
# The picture, once the panel has drawn what it read and a second's rate.
take_picture() {
    sleep 1
    window=$(xdotool search --name "^af-panel-$pid" | head -n 1)
    import -window "$window" -crop "$(driver rect)" +repage "$1" || fail "no picture of the panel"
}
# Analog input 1 set to 7.5, as the host reads it and the panel shows it.
shows_set() {
    wait_for "^read 7.5" cat "$work/host" || fail "the host did not read what the panel set: $(tail -n 3 "$work/host")"
    wait_for "ON" driver text 271 || fail "relay 1's lamp is not lit"
    wait_for "7.5  (by hand)" driver text 211 || fail "the panel does not show the value read"
}
released() {
    wait_for "^read 2" sh -c "tail -n 1 '$work/host'" || fail "the released input is not the scenario's again"
}
# Keys, as the X server has them from a keyboard, a tenth of a second apart.
keys() { xdotool key --delay 100 "$@"; }
# Tab until the control of that ID has the keyboard, 30 keys at most.
tab_to() {
    for _ in $(seq 30); do
        [ "$(driver focus)" = "$1" ] && return 0
        keys Tab
    done
    [ "$(driver focus)" = "$1" ]
}

case $mode in
controls)
    start_panel 900x660
    driver set 1 7.5 || fail "the driver found no analog input 1"
    shows_set
    take_picture "$picture"
    driver click 104
    released
    ;;
keyboard)
    start_panel 900x660
    # The desktop's window has the X server's keyboard, as a window
    # manager gives it the window a person works in.
    xdotool windowfocus --sync "$(xdotool search --name "^af-panel-$pid" | head -n 1)"
    tab_to 213 || fail "Tab does not reach analog input 1's field (at $(driver focus))"
    # Tab selects the field's text: what is typed replaces it.
    keys 7 period 5
    wait_for "^7.5$" driver text 213 || fail "the field does not hold what was typed: $(driver text 213)"
    keys Return
    shows_set
    [ "$(driver checked 214)" = 1 ] || fail "Enter did not switch analog input 1 to by hand"
    take_picture "$picture"
    keys Tab
    [ "$(driver focus)" = 214 ] || fail "Tab from the field does not reach its By hand switch (at $(driver focus))"
    keys space
    released
    [ "$(driver checked 214)" = 0 ] || fail "Space did not release analog input 1"
    ;;
dpi)
    dpi_saved=$(wine reg query "$fonts" /v LogPixels 2>/dev/null | tr -d '\r' | awk '/LogPixels/ {print $3}')
    dpi_saved=$((${dpi_saved:-96}))
    set_dpi 96
    start_panel 900x660
    driver layout > "$work/layout-96"
    close_panel
    set_dpi 144
    start_panel 1400x1000
    driver layout > "$work/layout-144"
    driver set 1 7.5 || fail "the driver found no analog input 1"
    shows_set
    take_picture "$picture"
    python3 - "$work/layout-96" "$work/layout-144" << 'EOF' || fail "the panel at 144 dots per inch is not the one at 96 made 1.5 times as large"
import sys
def layout(path):
    lines = [l.split() for l in open(path)]
    return int(lines[0][1]), [(int(l[0]), l[1], *map(int, l[2:])) for l in lines[1:]]
(line96, small), (line144, large) = layout(sys.argv[1]), layout(sys.argv[2])
bad = []
if abs(line144 - 1.5 * line96) > 1.5:
    bad.append(f"a list's line is {line144} high at 144, {line96} at 96: the font is not 1.5 times as large")
if len(small) != len(large) or len(small) < 40:
    bad.append(f"{len(large)} controls at 144, {len(small)} at 96")
for (id, kind, *r96), (id2, kind2, *r144) in zip(small, large):
    if (id, kind) != (id2, kind2):
        bad.append(f"control {id2} {kind2} where {id} {kind} was")
    elif any(abs(b - 1.5 * a) > 1 for a, b in zip(r96, r144)):
        bad.append(f"control {id} {kind}: {r144} at 144, {r96} at 96")
print("\n".join(bad))
sys.exit(1 if bad else 0)
EOF
    ;;
*)
    echo "check_panel.sh: no mode $mode"
    exit 2
    ;;
esac
close_panel
[ $failed = 0 ] && echo "the panel ($mode) set analog input 1 and lit relay 1: $picture"
exit $failed
