#!/usr/bin/env bash
# The Hetzner road with the fake hcloud: the dashboard lists the fixture's servers, power
# on a stopped one, delete (and a failing delete whose row gets its state back), and a
# run where no provider is signed in.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/hcloud_lib.sh"

called() { grep -qxF -- "$1" "$calls" || fail "hcloud never got '$1': $(cat "$calls")"; }

# 1. Start: splash, then the servers with states, sizes and the footer's count and cost.
run start
through_console "T A R N W I G"
wait_for "Boxes: 3" 20
out="$(screen)"
for want in "web-1" "db-1" "legacy" "running" "stopped" "error" "Total Cost: \$"; do
  grep -qF -- "$want" <<<"$out" || fail "dashboard lacks '$want'"
done
grep -qE 'db-1.*hetzner.*fsn1.*stopped.*2.*4G' <<<"$out" || fail "db-1 row"
pid="$(program_pid)"
echo "idle CPU on the dashboard over 10 s: $(cpu_ms_over "$pid" 10) ms"
echo "resident memory on the dashboard: $(awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status")"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. Power: "p" on the stopped db-1 (row 1), confirm, the call, then a refresh.
run power
through_console "Boxes: 3"
lists="$(count "server list -o json")"
keys Down p
wait_for "Do you want to Start db-1?"
keys Enter
deadline=$((SECONDS + 15))
until grep -qxF "server poweron db-1" "$calls"; do [ "$SECONDS" -lt "$deadline" ] || fail "no poweron"; sleep 0.1; done
deadline=$((SECONDS + 15))
until [ "$(count "server list -o json")" -gt "$lists" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no refresh after power on"; sleep 0.1; done
deadline=$((SECONDS + 15))
until grep -qE 'db-1 .*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "db-1 not running after the refresh"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. Delete: the Hetzner confirmation, NUKE IT, the call, the row gone.
run delete
through_console "Boxes: 3"
keys Down Down Down d
wait_for "Are you sure you want to NUKE (delete) web-1?"
wait_for "This will delete the Hetzner server."
keys Enter
wait_for "Boxes: 2" 15
called "server delete web-1"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# A failing delete: the notice, then OK gives the row its state back.
run delete-fails FAKE_HCLOUD_FAIL_DELETE=1
through_console "Boxes: 3"
keys Down Down Down d
wait_for "NUKE IT"
keys Enter
wait_for "Failed to delete web-1:" 15
wait_for "server delete failed (fake)"
called "server delete web-1"
keys Enter
wait_gone "Failed to delete"
grep -qE 'web-1 .*running' <<<"$(screen)" || fail "web-1 did not get its state back"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 4. No provider signed in: the log-in message, "q" ends with status 0.
run signed-out FAKE_HCLOUD_CONTEXT=
through_console "Press Q to quit and come back"
wait_for "To get rolling, please log in"
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
