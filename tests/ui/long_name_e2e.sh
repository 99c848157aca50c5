#!/usr/bin/env bash
# A box whose name is 5 000 characters long, with the fake hcloud: the dashboard cuts the
# name and keeps every other column, the details page shows the name to its end, and the
# notice of a start that fails keeps its reason and OK in view.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake hcloud
home="$work/long"
state="$home/hcloud-state"
mkdir -p "$state"
settings "$home" dark
name="long-$(printf 'x%.0s' $(seq 1 4990))-tail"
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner"
# The fixture's web-1 beside a stopped box of that name.
{
  grep -F '"name": "web-1"' "$fixtures/servers.jsonl"
  grep -F '"name": "db-1"' "$fixtures/servers.jsonl" | sed "s/\"db-1\"/\"$name\"/"
} >"$state/servers.jsonl"
start "$home" FAKE_HCLOUD_FIXTURES="$fixtures" FAKE_HCLOUD_STATE="$state" FAKE_HCLOUD_LOG="$home/hcloud.log"
through_console "Boxes: 2"

out="$(screen)"
grep -qE '│ *BOX *│ *CLOUD *│ *GEO *│ *STATE *│ *CHIPS *│ *RAM *│ *COST/MO *│ *POWER *│' <<<"$out" || fail "header row"
grep -qE '│long-x+…│ *hetzner *│ *fsn1 *│ *stopped *│ *2 *│ *4G *│.*│ *OFF *│' <<<"$out" || fail "long name's row"
grep -qE '│ *web-1 *│ *hetzner *│ *nbg1 *│ *running *│' <<<"$out" || fail "web-1's row"

# Details: the name over many rows, its end a scroll away.
keys Down Enter
wait_for "Name:"
wait_for "[Esc] Close"
[ "$(screen | grep -cE 'x{40}')" -ge 10 ] || fail "the name does not continue over the rows"
keys NPage NPage NPage
wait_for "-tail"
keys Escape
wait_gone "[Esc] Close" 10

# Start: no such name reaches hcloud; the notice keeps the reason and OK on screen, and OK
# closes it.
keys p
wait_for "Do you want to Start"
wait_for "Cancel" 5
keys Enter
wait_for "Failed to Start" 15
wait_for "xxx…" 5
wait_for "invalid box name" 5
wait_for " OK " 5
keys Enter
wait_gone "Failed to Start" 10
grep -q "^server poweron" "$home/hcloud.log" && fail "hcloud got a poweron"
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
