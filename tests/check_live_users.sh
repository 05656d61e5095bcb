#!/bin/sh
# The live block is its user's alone: a host run as one user that is not
# root publishes it where a second user can neither list, read nor set it,
# and a folder another user made or a link in its place is not used.  Run
# as root (as CI is), which takes the two users through setpriv; skipped
# otherwise.  $1: the folder of the built programs.
set -u
bin=$1
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null || { echo "needs root and setpriv"; exit 77; }
owner=65534 other=65533
as() { user=$1; shift; setpriv --reuid="$user" --regid="$user" --clear-groups env -u XDG_RUNTIME_DIR "$@"; }
# The same, for a program run in the background: $! is then its own id.
as_owner="setpriv --reuid=$owner --regid=$owner --clear-groups env -u XDG_RUNTIME_DIR"
work=$(mktemp -d /tmp/live-users.XXXXXX)
chmod 755 "$work"
printf 'inputs:\n  analog:\n    1: 2\n' > "$work/scenario.yaml"
chmod 644 "$work/scenario.yaml"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
host_pid=
cleanup() {
    touch "$work/stop"
    [ -n "$host_pid" ] && wait "$host_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until the file holds the line, 60 s at most.
wait_for() {
    for _ in $(seq 600); do grep -qx "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

for t in tmp hijacked linked; do mkdir -m 1777 "$work/$t"; done
$as_owner TMPDIR="$work/tmp" APPAREIL_FICTIF_SCENARIO="$work/scenario.yaml" \
    "$bin/live_host" "$bin/libappareil_fictif_scenario.so" "$work/stop" > "$work/out" 2> "$work/err" &
host_pid=$!
wait_for "$work/out" "read 2" || fail "the host did not start: $(cat "$work/err")"

folder="$work/tmp/appareil_fictif_live-$owner"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the folder's mode is $(stat -c %a "$folder")"
[ "$(stat -c %a "$folder/$host_pid.live")" = 600 ] || fail "the block's mode is not 600"

# The owner lists and sets it.
as $owner TMPDIR="$work/tmp" "$bin/device-host" live | grep -q "^$host_pid " || fail "the owner does not list it"
as $owner TMPDIR="$work/tmp" "$bin/device-host" live "$host_pid" set analog 1 7.5 > /dev/null ||
    fail "the owner cannot set it"
wait_for "$work/out" "read 7.5" || fail "the host did not read what its owner set"

# The second user does not.
as $other TMPDIR="$work/tmp" "$bin/device-host" live | grep -q "^$host_pid " && fail "the second user lists it"
as $other TMPDIR="$work/tmp" "$bin/device-host" live "$host_pid" set analog 1 1 2> /dev/null &&
    fail "the second user set it"
as $other cat "$folder/$host_pid.live" > /dev/null 2>&1 && fail "the second user read the block"
as $other sh -c "printf x >> '$folder/$host_pid.live'" 2> /dev/null && fail "the second user wrote the block"
as $other ls "$folder" > /dev/null 2>&1 && fail "the second user looked into the folder"

# A folder the second user made in the owner's place, and a link there,
# are not used: the host says why and runs on without a link.
as $other mkdir -m 777 "$work/hijacked/appareil_fictif_live-$owner"
as $owner mkdir -m 700 "$work/linked/elsewhere"
as $owner ln -s "$work/linked/elsewhere" "$work/linked/appareil_fictif_live-$owner"
for t in hijacked linked; do
    rm -f "$work/stop"
    $as_owner TMPDIR="$work/$t" APPAREIL_FICTIF_SCENARIO="$work/scenario.yaml" timeout 60 \
        "$bin/live_host" "$bin/libappareil_fictif_scenario.so" "$work/stop" > "$work/out-$t" 2> "$work/err-$t" &
    pid=$!
    wait_for "$work/out-$t" "read 2" || fail "$t: the host did not run"
    touch "$work/stop"
    wait "$pid"
    grep -q "no live link: .*appareil_fictif_live-$owner" "$work/err-$t" || fail "$t: not said: $(cat "$work/err-$t")"
    [ -z "$(ls -A "$work/$t/appareil_fictif_live-$owner/")" ] || fail "$t: a block was put there"
done
[ $failed = 0 ] && echo "a second user can neither list, read nor set a block"
exit $failed
