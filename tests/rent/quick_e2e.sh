#!/usr/bin/env bash
# Quick rent from the first market row with the Dev Tools preset: the placeholder shows
# "creating" while the provider works, hcloud gets the exact "server create" line with the
# script as a file, and the placeholder turns "running".
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/rent/lib.sh"

run quick
through_console "Boxes: 3"
open_quick_rent qr-box
title="$(screen | grep -oE 'RENT [a-z0-9]+ from hetzner' | head -1)"
sku="$(awk '{print $2}' <<<"$title")"
[ -n "$sku" ] || fail "no quick-rent title"
# IMAGE, SETUP: keep the image, choose Dev Tools (sixth entry).
keys Tab Tab Enter Down Down Down Down Down Enter Tab Enter
wait_for "qr-box" 15
deadline=$((SECONDS + 10))
until placeholder_shown qr-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for qr-box"; sleep 0.1; done
touch "$gate"
wait_create
line="$(create_line)"
grep -qE "^server create --name qr-box --type $sku --image [0-9]+ --location (fsn1|hel1) (--ssh-key [^ ]+ )?--label ManagedBy=TARNWIG --user-data-from-file /[^ ]*tarnwig-init-[^ ]+$" <<<"$line" \
  || fail "create line: $line"
grep -qF "[tarnwig] Installing development tools..." "$gate.script" || fail "the box did not get the Dev Tools script"
deadline=$((SECONDS + 15))
until grep -qE 'qr-box[^a-z0-9-].*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "qr-box not running"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10

echo PASS
