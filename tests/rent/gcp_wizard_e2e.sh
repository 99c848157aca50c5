#!/usr/bin/env bash
# The RENT-A-BOX wizard on GCP: its first region (europe-west1, which has no zone "a"), the
# first size, the NGINX preset. The placeholder shows "creating", gcloud gets the exact
# "compute instances create" line in the region's own zone with the network tag, one
# "firewall-rules create" per port, and the refresh replaces the placeholder.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/rent/gcp_lib.sh"

run wizard
through_console "Boxes: 3"
keys r
wait_for "RENT-A-BOX" 10
# BOX, CLOUD (GCP, one below the preselected Azure), then SETUP, four items further.
keys BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "wz-box"
keys Tab Enter Down Enter
wait_for "GCP" 10
# The region's zone, machine types and images: several gcloud runs.
deadline=$((SECONDS + 40))
until ! screen | grep -qF "Loading..."; do [ "$SECONDS" -lt "$deadline" ] || fail "wizard lists never filled"; sleep 0.1; done
wait_for "europe-west1" 10
keys Tab Tab Tab Tab Enter Down Down Down Enter Tab Enter
deadline=$((SECONDS + 30))
until placeholder_shown wz-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for wz-box"; sleep 0.1; done
lists="$(grep -c '^compute instances list' "$calls" || true)"
touch "$gate"
wait_create
line="$(create_line)"
echo "create line: $line"
grep -qE "^compute instances create wz-box --zone europe-west1-b --machine-type [a-z0-9-]+ --image-family [a-z0-9-]+ --image-project [a-z-]+ --tags tarnwig-wz-box --metadata-from-file \^;\^startup-script=/[^ ]*tarnwig-init-[^ ]+ --metadata \^;\^ssh-keys=ann:$key --format=json$" <<<"$line" \
  || fail "create line: $line"
grep -qF "[tarnwig] Installing NGINX..." "$gate.script" || fail "the box did not get the NGINX script"
deadline=$((SECONDS + 15))
until [ "$(grep -c '^compute firewall-rules create' "$calls" || true)" -ge 2 ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no firewall rules: $(cat "$calls")"
  sleep 0.1
done
for port in 80 443; do
  grep -qxF "compute firewall-rules create tarnwig-wz-box-port-$port --direction INGRESS --action ALLOW --rules tcp:$port --source-ranges 0.0.0.0/0 --target-tags tarnwig-wz-box --description TARNWIG: Allow port $port for wz-box" "$calls" \
    || fail "no rule for port $port: $(grep firewall "$calls")"
done
[ "$(grep -c '^compute firewall-rules create' "$calls")" = 2 ] || fail "rules: $(grep firewall "$calls")"
deadline=$((SECONDS + 15))
until [ "$(grep -c '^compute instances list' "$calls" || true)" -gt "$lists" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no refresh after the rental"; sleep 0.1; done
wait_for "Boxes: 4" 15
deadline=$((SECONDS + 15))
until grep -qE 'wz-box[^a-z0-9-].*gcp.*europe-west1.*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "wz-box not listed as running"; sleep 0.1; done
placeholder_shown wz-box && fail "the placeholder stayed"
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
