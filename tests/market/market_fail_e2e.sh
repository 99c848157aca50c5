#!/usr/bin/env bash
# A new user's market whose first fetch gets nothing (no offers cached): the fake hcloud
# fails to list its locations, or its server types. The empty table and the failure show,
# the program keeps running, and Esc goes back to the dashboard.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

use_fake hcloud
for failing in LOCATION_LIST SERVER_TYPE_LIST; do
  home="$work/$failing"
  mkdir -p "$home/hcloud-state"
  settings "$home" dark
  start "$home" FAKE_HCLOUD_FIXTURES="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner" \
    FAKE_HCLOUD_STATE="$home/hcloud-state" FAKE_HCLOUD_LOG="$home/hcloud.log" "FAKE_HCLOUD_FAIL_$failing=1"
  through_console "Boxes: 3"

  keys o
  wait_for "sort=PRICE↑" 15
  wait_for "Offer fetch failed: no provider answered" 30
  wait_for "(no offers found)" 10
  wait_for "\$/HR ↑" 5
  # The screen after the failure was the one that faulted: give it a moment to.
  sleep 1
  screen | grep -qF "PROGRAM-ENDED" && fail "the program ended ($failing)"
  keys Escape
  wait_for "Boxes: 3" 10
  wait_gone "sort=PRICE" 10
  keys q
  wait_for "PROGRAM-ENDED status=0" 10
done
echo PASS
