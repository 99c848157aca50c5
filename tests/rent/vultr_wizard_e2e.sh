#!/usr/bin/env bash
# The RENT-A-BOX wizard on Vultr with the XFCE + VNC preset: vultr-cli gets the exact
# "instance create" line with the script as a file and the VNC port's firewall group, and
# the refresh after the creation lists the new instance in place of the placeholder.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/rent/vultr_lib.sh"

run wizard
through_console "Boxes: 3"
keys r
wait_for "RENT-A-BOX" 10
# BOX, CLOUD (Vultr, four below the preselected Azure), then SETUP, two items further.
keys BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "wz-box"
keys Tab Enter Down Down Down Enter
wait_for "Vultr" 10
deadline=$((SECONDS + 20))
until ! screen | grep -qF "Loading..."; do [ "$SECONDS" -lt "$deadline" ] || fail "wizard lists never filled"; sleep 0.1; done
keys Tab Tab Tab Tab Enter Down Down Enter Tab Enter
deadline=$((SECONDS + 15))
until placeholder_shown wz-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for wz-box"; sleep 0.1; done
lists="$(grep -c '^instance list' "$calls" || true)"
touch "$gate"
wait_create
line="$(create_line)"
grep -qE "^instance create --label wz-box --region [a-z]+ --plan [a-z0-9.-]+ --os [0-9]+ --tags TARNWIG --output json --ssh-keys $key_id --userdata-file /[^ ]*tarnwig-init-[^ ]+\.sh --firewall-group [0-9a-f-]+$" <<<"$line" \
  || fail "create line: $line"
echo "create: $line"
check_firewall wz-box 5901
grep -qiF "vnc" "$gate.script" || fail "the box did not get the XFCE + VNC script"
deadline=$((SECONDS + 15))
until [ "$(grep -c '^instance list' "$calls" || true)" -gt "$lists" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no refresh after the rental"; sleep 0.1; done
wait_for "Boxes: 4" 15
deadline=$((SECONDS + 15))
until grep -qE 'wz-box[^a-z0-9-].*vultr' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "wz-box not listed"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
