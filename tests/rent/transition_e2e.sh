#!/usr/bin/env bash
# Rows in transition with the fake hcloud: a quick rent of a second "db-1" (the first one is
# stopped) while its create is held: the placeholder takes no action; after the create the
# cloud is listed and the new box takes the placeholder's row while the old db-1 stays
# stopped; a start that answers late is sent once however often p is pressed. Then, with a
# listing held, a quick rent of "twin" is held and fails after a second one succeeded: the
# one new box takes the successful rental's row and no second "twin" stays.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/rent/lib.sh"

run transition FAKE_HCLOUD_LATE_SERVER_POWERON=4
through_console "Boxes: 3"
open_quick_rent db-1
keys Tab Tab Tab Enter
deadline=$((SECONDS + 10))
until placeholder_shown db-1; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for db-1"; sleep 0.1; done
rows() { screen | grep -E '^│ *db-1 *│'; }

# 1. The placeholder (the second db-1 row) is no box of the cloud yet.
keys Up Up Up Up; sleep 0.2; keys Down Down; sleep 0.2
for k in d p; do
  keys "$k"
  wait_for "db-1 is still being created."
  keys Enter
  wait_gone "db-1 is still being created."
done
grep -qE '^server (delete|poweron|poweroff)' "$calls" && fail "the placeholder reached hcloud: $(cat "$calls")"

# 2 and 4. The create ends; the listing after it puts the new box in the placeholder's row.
lists="$(grep -cxF "server list -o json" "$calls" || true)"
touch "$gate"
wait_create
deadline=$((SECONDS + 15))
until [ "$(grep -cxF "server list -o json" "$calls" || true)" -gt "$lists" ] && ! placeholder_shown db-1 &&
  ! rows | grep -q pending && [ "$(rows | wc -l)" -eq 2 ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the new db-1 did not take the placeholder's place"
  sleep 0.1
done
wait_for "Boxes: 4"
rows | grep -qE 'stopped' || fail "the old db-1 is no longer stopped: $(rows)"
rows | grep -qE 'running' || fail "the new db-1 is not running: $(rows)"

# 5. One action per box: Start on the old db-1 answers four seconds late; p and d meanwhile
#    are refused and send nothing.
keys Up Up Up Up; sleep 0.2; keys Down; sleep 0.2
# The stopped one is the first or the second row.
rows | head -1 | grep -q stopped || { keys Down; sleep 0.2; }
keys p
wait_for "Do you want to Start db-1?"
keys Enter
deadline=$((SECONDS + 10))
until grep -qx "server poweron db-1" "$calls"; do [ "$SECONDS" -lt "$deadline" ] || fail "no poweron"; sleep 0.1; done
for k in p d; do
  keys "$k"
  wait_for "Start of db-1 is still running."
  keys Enter
  wait_gone "Start of db-1 is still running."
done
wait_gone "starting" 10
[ "$(grep -cx "server poweron db-1" "$calls")" = 1 ] || fail "more than one poweron: $(cat "$calls")"
grep -qx "server delete db-1" "$calls" && fail "a delete went out during the start"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# With a listing held, a rental of "twin" whose create is held and then fails never takes
# the box of the second "twin", which succeeds meanwhile; its failure marks its own row only.
run twins
through_console "Boxes: 3"
touch "$gate"
lists="$(grep -cxF "server list -o json" "$calls" || true)"
touch "$gate.list-held"
keys f
deadline=$((SECONDS + 10))
until [ "$(grep -cxF "server list -o json" "$calls" || true)" -gt "$lists" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no listing after f"; sleep 0.1; done
twins() { screen | grep -E '^│ *twin *│' || true; }
touch "$gate.hold-fail"
open_quick_rent twin
keys Tab Tab Tab Enter
deadline=$((SECONDS + 20))
until [ ! -e "$gate.hold-fail" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "the first create never began"; sleep 0.1; done
open_quick_rent twin
keys Tab Tab Tab Enter
wait_create
deadline=$((SECONDS + 10))
until twins | grep -q pending; do [ "$SECONDS" -lt "$deadline" ] || fail "the second twin never was created: $(twins)"; sleep 0.1; done
twins | grep -q running && fail "a twin reads running before any listing showed it: $(twins)"
rm "$gate.list-held"
# The listing after the second create shows its box; the first rental still runs.
deadline=$((SECONDS + 15))
until [ "$(twins | wc -l)" -eq 2 ] && twins | grep -q creating && twins | grep -q running; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the second twin's box is not its row: $(twins)"
  sleep 0.1
done
touch "$gate.let-fail"
wait_for "Failed to create twin"
twins | grep -q running || fail "the failure reached the listed twin: $(twins)"
keys Enter
wait_gone "Failed to create twin"
keys f
deadline=$((SECONDS + 15))
until [ "$(twins | wc -l)" -eq 1 ] && ! twins | grep -qE 'error|creating|pending' && screen | grep -qF "Boxes: 4"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "not one twin row after the listings: $(twins)"
  sleep 0.1
done
# The listings after it keep it so.
keys f
sleep 2
[ "$(twins | wc -l)" -eq 1 ] || fail "a second twin row came back: $(twins)"
screen | grep -qF "Boxes: 4" || fail "the count changed"
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
