#!/usr/bin/env bash
# A hung hcloud never holds the program longer than the short call limit (20 s): at the
# console start-up (a hung "context active", a hung "ssh-key list" after "Sky is live...")
# and on the dashboard, where a hung listing holds its cloud's refreshes; "q" must then end
# the program at once, the UI loop never waiting on a tool.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/hcloud_lib.sh"
limit=20

wait_count() { # wait_count <call> <at least> <seconds>
  local deadline=$((SECONDS + $3))
  until [ "$(count "$1")" -ge "$2" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "hcloud got '$1' fewer than $2 times: $(cat "$calls")"
    sleep 0.2
  done
}

# 1. "context active" hangs from the start: the spinner ends after the limit, Hetzner
#    counts as not signed in.
run start-hang
touch "$state/hang-context-active"
through_console "Press Q to quit and come back"
[ "$SECONDS" -lt 60 ] || fail "start-up took ${SECONDS}s"
wait_logged "[HETZNER] Sign-in check: no answer within $limit s, counted as not signed in"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. With a key pair, "ssh-key list" hangs after "Sky is live...": the UI still comes up.
run key-hang
mkdir -p "$home/.ssh"
echo "private" >"$home/.ssh/id_ed25519"
echo "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@host" >"$home/.ssh/id_ed25519.pub"
touch "$state/hang-ssh-key-list"
through_console "Sky is live"
began=$SECONDS
wait_for "Boxes: 3" $((limit + 15))
[ $((SECONDS - began)) -ge $((limit - 2)) ] || fail "the hung key list was not waited on"
[ "$(count "ssh-key create --name tarnwig --public-key $(cat "$home/.ssh/id_ed25519.pub")")" = 0 ] ||
  fail "a key was created without the list"
wait_logged "[HETZNER] SSH key list: no answer within $limit s, key not registered"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. The first listing hangs: "f" pressed again and again while it runs starts no second
#    probe or listing beside it (one more listing waits for the hung one), and "q" right
#    after is served at once.
run list-hang
touch "$state/hang-server-list"
through_console "Sync with clouds"
wait_count "server list -o json" 1 20
probes="$(count "context active")"
keys f f f
sleep 2
[ "$(count "context active")" = "$probes" ] || fail "f ran a probe beside the hung listing: $(cat "$calls")"
[ "$(count "server list -o json")" = 1 ] || fail "f ran a listing beside the hung one: $(cat "$calls")"
pressed=$SECONDS
keys q
wait_for "PROGRAM-ENDED status=0" 5
echo "q took $((SECONDS - pressed)) s with a listing hung"
echo PASS
