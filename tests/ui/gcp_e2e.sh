#!/usr/bin/env bash
# The GCP road with the fake gcloud: the console's "Google Cloud ... online (p1)", the
# instances with their regions and states, the footer, "ssh USER@natIP", start and stop in
# the box's zone, delete with the GCP text, a failing delete, and a partial list (gcloud's
# warning with an empty list) that keeps the rows.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake gcloud
ln -s "$(command -v awk)" "$bin/awk"
ln -s "$(command -v wc)" "$bin/wc"
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/gcp"

# run <name> [VAR=value...]: a fresh home, signed in to gcloud, a fresh price file.
run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/gcloud-state"
  calls="$home/gcloud.log"
  mkdir -p "$state"
  settings "$home" dark
  echo '{"us-central1":{"e2-core":0.02,"e2-ram":0.003}}' >"$(config "$home")/gcp_pricing_cache.json"
  start "$home" USER=ann FAKE_GCLOUD_FIXTURES="$fixtures" FAKE_GCLOUD_STATE="$state" FAKE_GCLOUD_LOG="$calls" "$@"
}
called() { grep -qxF -- "$1" "$calls" || fail "gcloud never got '$1': $(cat "$calls")"; }
count() { grep -cxF -- "$1" "$calls" || true; }
wait_call() { # wait_call <exact argument list>
  local deadline=$((SECONDS + 15))
  until grep -qxF -- "$1" "$calls" 2>/dev/null; do [ "$SECONDS" -lt "$deadline" ] || fail "no '$1': $(cat "$calls")"; sleep 0.1; done
}
wait_row() { # wait_row <regex>
  local deadline=$((SECONDS + 15))
  until grep -qE -- "$1" <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "no row like '$1'"; sleep 0.1; done
}
list="compute instances list --format=json"

# 1. Start: the console line, then the instances with regions, states and the footer.
history_lines=200
run start
wait_for "Google Cloud" 20
wait_for "online (p1)" 20
through_console "T A R N W I G"
wait_for "Boxes: 3" 20
out="$(screen)"
for want in "web-1" "db-1" "win-1" "us-central1" "europe-west1" "us-east1" "running" "stopped" "error" \
            "Total Cost: \$"; do
  grep -qF -- "$want" <<<"$out" || fail "dashboard lacks '$want'"
done
grep -qE 'web-1.*gcp.*us-central1.*running' <<<"$out" || fail "web-1 row"
grep -qE 'db-1.*gcp.*europe-west1.*stopped' <<<"$out" || fail "db-1 row"
called "auth list --filter=status:ACTIVE --format=value(account)"
called "$list"
grep -q "print-access-token" "$calls" && fail "the dashboard asked for a token"
history_lines=0
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. SSH: the hand-over names the user that holds the key and the public address.
run ssh
through_console "Boxes: 3"
keys Down Down s
wait_for "Connect to web-1?"
wait_for "ssh ann@203.0.113.20"
keys Escape
wait_gone "Connect to web-1?"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. Power: start the stopped db-1 in its zone, then stop web-1 in its own.
run power
through_console "Boxes: 3"
keys Down p
wait_for "Do you want to Start db-1?"
keys Enter
wait_call "compute instances start db-1 --zone europe-west1-b"
wait_row 'db-1[^a-z0-9-].*running'
keys Down p
wait_for "web-1?"
keys Enter
wait_call "compute instances stop web-1 --zone us-central1-a"
wait_row 'web-1[^a-z0-9-].*stopped'
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 4. Delete: the GCP confirmation, the call in the box's zone, the row gone.
run delete
through_console "Boxes: 3"
keys Down Down d
wait_for "Are you sure you want to NUKE (delete) web-1?"
wait_for "This will delete the GCP instance and its boot disk."
keys Enter
wait_for "Boxes: 2" 15
called "compute instances delete web-1 --zone us-central1-a --quiet"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# A failing delete: the notice, then OK gives the row its state back.
run delete-fails FAKE_GCLOUD_FAIL_COMPUTE_INSTANCES_DELETE=1
through_console "Boxes: 3"
keys Down Down d
wait_for "NUKE IT"
keys Enter
wait_for "Failed to delete web-1:" 15
wait_for "failed to delete instance"
wait_for "exit status 1: gcloud: compute instances delete" 5
called "compute instances delete web-1 --zone us-central1-a --quiet"
keys Enter
wait_gone "Failed to delete"
wait_row 'web-1[^a-z0-9-].*running'
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 5. A partial list (a warning, "[]" and exit 0) is a failure: the rows stay.
run partial
through_console "Boxes: 3"
lists="$(count "$list")"
touch "$state/partial"
keys f
deadline=$((SECONDS + 15))
until [ "$(count "$list")" -gt "$lists" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no refresh"; sleep 0.1; done
wait_logged "Box refresh: listing gcp boxes failed: failed to list instances" 15
wait_logged "- Backend is down" 5
sleep 1
wait_for "Boxes: 3"
out="$(screen)"
for want in "web-1" "db-1" "win-1"; do grep -qF -- "$want" <<<"$out" || fail "the partial list dropped $want"; done
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 6. Signed out at start: sign in on the console, choose a project from the list, switch
# the Compute API on; every command then names that project.
run signin FAKE_GCLOUD_NO_ACCOUNT=1 FAKE_GCLOUD_PROJECT= FAKE_GCLOUD_COMPUTE_OFF=1
wait_for "Would you like to authenticate with Google Cloud?" 20
answer y
wait_for "[+] Login successful!" 10
wait_for "[!] GCP project is not configured for gcloud" 10
wait_for " 1) alpha-1 (Alpha)"
wait_for " 2) beta-2"
wait_for "Project:"
answer 2
wait_for "Enable compute.googleapis.com now? (y/n)" 10
answer Y
through_console "Boxes: 3"
for want in "auth login --no-browser" "config set project beta-2" \
            "services list --enabled --filter config.name:compute.googleapis.com --format=value(config.name) --quiet --project beta-2" \
            "services enable compute.googleapis.com --quiet --project beta-2" "$list --project beta-2"; do
  called "$want"
done
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 8. First start, no offers cached, and the machine types answer well after the first
# listing: web-1 takes its chips and price once they are cached, long before the next
# refresh, with no second instance listing.
run first-prices FAKE_GCLOUD_SLOW_COMPUTE_MACHINE_TYPES_LIST=5
through_console "Boxes: 3"
wait_call "compute machine-types list --zones us-central1-a --format=json --quiet"
wait_row 'web-1.*us-central1.*running[^0-9]*2[^0-9]*4G[^$]*\$[1-9]'
[ "$(count "$list")" = 1 ] || fail "the instances were listed again: $(cat "$calls")"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 7. No active account: the log-in message.
run signed-out FAKE_GCLOUD_NO_ACCOUNT=1
through_console "Press Q to quit and come back"
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
