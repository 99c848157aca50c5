#!/usr/bin/env bash
# A slow cloud reads at once and answers late: a listing begun before a delete or a start
# never puts the box back as it was, and refreshes asked for meanwhile are answered by one
# listing that read after them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake hcloud
home="$work/late"
state="$home/hcloud-state"
calls="$home/hcloud.log"
mkdir -p "$state"
settings "$home" dark
start "$home" FAKE_HCLOUD_FIXTURES="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner" FAKE_HCLOUD_STATE="$state" \
  FAKE_HCLOUD_LOG="$calls" FAKE_HCLOUD_LATE_SERVER_LIST=4
through_console "Boxes: 3"
lists() { grep -cxF "server list -o json" "$calls" || true; }
until_called() {
  local deadline=$((SECONDS + 15))
  until grep -qxF -- "$1" "$calls"; do [ "$SECONDS" -lt "$deadline" ] || fail "hcloud never got '$1'"; sleep 0.1; done
}

# A listing reads the three servers and answers four seconds later; meanwhile web-1 goes,
# db-1 is started and the user refreshes again and again.
before="$(lists)"
keys f
deadline=$((SECONDS + 10))
until [ "$(lists)" -gt "$before" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no listing after f"; sleep 0.1; done
keys Down Down Down d
wait_for "Are you sure you want to NUKE (delete) web-1?"
keys Enter
until_called "server delete web-1"
wait_for "Boxes: 2" 10
keys Up Up Up Up; sleep 0.2; keys Down; sleep 0.2; keys p
wait_for "Do you want to Start db-1?"
keys Enter
until_called "server poweron db-1"
deadline=$((SECONDS + 10))
until grep -qE '│ *db-1 *│.*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "db-1 not running"; sleep 0.1; done
for _ in 1 2 3 4 5; do keys f; done

# Until the listing begun after the asks has answered, the rows stay as the program left them.
deadline=$((SECONDS + 14))
while [ "$SECONDS" -lt "$deadline" ]; do
  out="$(screen)"
  grep -qF "Boxes: 3" <<<"$out" && fail "the deleted web-1 came back"
  grep -qE '│ *web-1 *│' <<<"$out" && fail "web-1 shows again"
  grep -qE '│ *db-1 *│.*stopped' <<<"$out" && fail "db-1 shows stopped after its start"
  sleep 0.2
done
grep -qE '│ *db-1 *│.*running' <<<"$(screen)" || fail "db-1 not running"
# One listing ran while it was held, and one more after it for all the presses.
n=$(($(lists) - before))
[ "$n" -eq 2 ] || fail "expected 2 listings for the presses, got $n: $(cat "$calls")"
keys q
wait_for "PROGRAM-ENDED status=0" 10
