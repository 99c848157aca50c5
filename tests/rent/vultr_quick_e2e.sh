#!/usr/bin/env bash
# Quick rent of a Vultr offer with the NGINX preset: the placeholder shows "creating" while
# the tool works; vultr-cli gets the exact "instance create" line (label, region, plan, OS
# id, tag, key id, the script as a file, the firewall group) and the group's rules (SSH
# first, then the preset's ports); the placeholder turns into the listed instance.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/rent/vultr_lib.sh"

run quick
through_console "Boxes: 3"
grep -qxF "ssh-key create --name tarnwig --key ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv9cQZ3lHn8m1wL0v2b6yq3Cq4vE3f0rU5pQ7wX9zA1 e2e@host --output json" "$calls" \
  || fail "the key was not registered: $(cat "$calls")"
keys o
wait_for "MARKET"
wait_for "vc2-1c-1gb" 30
keys l Enter
wait_for " RENT " 10
title="$(screen | grep -oE 'RENT [a-z0-9.-]+ from vultr' | head -1)"
sku="$(awk '{print $2}' <<<"$title")"
[ -n "$sku" ] || fail "no quick-rent title"
# NAME, IMAGE, SETUP: name the box, keep the image, choose NGINX (fourth entry).
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "qr-box"
keys Tab Tab Enter Down Down Down Enter Tab Enter
wait_for "qr-box" 15
deadline=$((SECONDS + 10))
until placeholder_shown qr-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for qr-box"; sleep 0.1; done
touch "$gate"
wait_create
line="$(create_line)"
grep -qE "^instance create --label qr-box --region [a-z]+ --plan $sku --os [0-9]+ --tags TARNWIG --output json --ssh-keys $key_id --userdata-file /[^ ]*tarnwig-init-[^ ]+\.sh --firewall-group [0-9a-f-]+$" <<<"$line" \
  || fail "create line: $line"
echo "create: $line"
check_firewall qr-box 80 443
grep -qF "[tarnwig] Installing NGINX..." "$gate.script" || fail "the box did not get the NGINX script"
wait_for "Boxes: 4" 15
deadline=$((SECONDS + 15))
until grep -qE 'qr-box[^a-z0-9-].*vultr.*(creating|running)' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "qr-box not listed"; sleep 0.1; done
wait_logged '"default_password": "****"'
logged "$home" -F "Fake#Root-Pw-1" && fail "the root password reached the activity log"
keys q
wait_for "PROGRAM-ENDED status=0" 10

echo PASS
