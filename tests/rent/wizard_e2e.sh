#!/usr/bin/env bash
# The RENT-A-BOX wizard: Hetzner, its first region and size, the NGINX preset. The
# placeholder shows "creating", hcloud gets the exact "server create" line with the script
# as a file, and the refresh after the creation replaces the placeholder with the server.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/rent/lib.sh"

run wizard
through_console "Boxes: 3"
keys r
wait_for "RENT-A-BOX" 10
# BOX, CLOUD (Hetzner, two below the preselected Azure), then SETUP, four items further.
keys BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "wz-box"
keys Tab Enter Down Down Enter
wait_for "Hetzner" 10
deadline=$((SECONDS + 20))
until ! screen | grep -qF "Loading..."; do [ "$SECONDS" -lt "$deadline" ] || fail "wizard lists never filled"; sleep 0.1; done
keys Tab Tab Tab Tab Enter Down Down Down Enter Tab Enter
deadline=$((SECONDS + 15))
until placeholder_shown wz-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for wz-box"; sleep 0.1; done
lists="$(grep -c '^server list' "$calls" || true)"
touch "$gate"
wait_create
line="$(create_line)"
grep -qE "^server create --name wz-box --type [a-z0-9]+ --image [0-9]+ --location (fsn1|hel1) (--ssh-key [^ ]+ )?--firewall tarnwig-wz-box-fw --label ManagedBy=TARNWIG --user-data-from-file /[^ ]*tarnwig-init-[^ ]+$" <<<"$line" \
  || fail "create line: $line"
grep -qF "[tarnwig] Installing NGINX..." "$gate.script" || fail "the box did not get the NGINX script"
deadline=$((SECONDS + 15))
until [ "$(grep -c '^server list' "$calls" || true)" -gt "$lists" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no refresh after the rental"; sleep 0.1; done
wait_for "Boxes: 4" 15
deadline=$((SECONDS + 15))
# The listed server (2 vCPU, 4G) has taken the placeholder's row.
until grep -qE 'wz-box[^a-z0-9-].*hetzner.*running[ │]*2[ │]*4G' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "wz-box not listed as running"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
