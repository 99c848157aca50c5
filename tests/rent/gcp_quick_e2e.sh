#!/usr/bin/env bash
# Quick rent of a GCP offer from the market with the Dev Tools preset: the placeholder
# shows "creating", gcloud gets the exact "compute instances create" line in the region's
# own zone with the script file and the key as escaped metadata, and the box turns "running".
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/rent/gcp_lib.sh"

run quick
through_console "Boxes: 3"
keys o
wait_for "MARKET"
wait_for "e2-micro" 30
keys l Enter
wait_for " RENT " 10
title="$(screen | grep -oE 'RENT [a-z0-9-]+ from gcp' | head -1)"
sku="$(awk '{print $2}' <<<"$title")"
[ -n "$sku" ] || fail "no quick-rent title"
# NAME, IMAGE, SETUP: name the box, keep the image, choose Dev Tools (sixth entry).
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "qr-box"
keys Tab Tab Enter Down Down Down Down Down Enter Tab Enter
wait_for "qr-box" 15
deadline=$((SECONDS + 10))
until placeholder_shown qr-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for qr-box"; sleep 0.1; done
touch "$gate"
wait_create
line="$(create_line)"
echo "create line: $line"
grep -qE "^compute instances create qr-box --zone (us-central1-a|europe-west1-b|us-east1-b) --machine-type $sku --image-family [a-z0-9-]+ --image-project [a-z-]+ --metadata-from-file \^;\^startup-script=/[^ ]*tarnwig-init-[^ ]+ --metadata \^;\^ssh-keys=ann:$key --format=json$" <<<"$line" \
  || fail "create line: $line"
grep -q "firewall-rules" "$calls" && fail "quick rent opened ports"
grep -qF "[tarnwig] Installing development tools..." "$gate.script" || fail "the box did not get the Dev Tools script"
deadline=$((SECONDS + 15))
until grep -qE 'qr-box[^a-z0-9-].*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "qr-box not running"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
