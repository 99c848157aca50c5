#!/usr/bin/env bash
# The market limited to GCP (TARNWIG_MARKET_ONLY_GCP=1) with the fake gcloud and the fake
# hcloud: only GCP offers show, from every listed region, priced from the fresh price file
# (shared-core e2 sizes by their billed share of a vCPU) or by estimate; FIND and Esc.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

use_fake gcloud
use_fake hcloud
for t in awk wc; do ln -s "$(command -v "$t")" "$bin/$t"; done
home="$work/market"
calls="$home/gcloud.log"
mkdir -p "$home/gcloud-state" "$home/hcloud-state"
settings "$home" dark
echo '{"us-central1":{"e2-core":0.02,"e2-ram":0.003,"n1-core":0.03,"n1-ram":0.004}}' \
  >"$(config "$home")/gcp_pricing_cache.json"
start "$home" TARNWIG_MARKET_ONLY_GCP=1 USER=ann \
  FAKE_GCLOUD_FIXTURES="$TARNWIG_SOURCE_DIR/tests/fixtures/gcp" FAKE_GCLOUD_STATE="$home/gcloud-state" \
  FAKE_GCLOUD_LOG="$calls" FAKE_HCLOUD_FIXTURES="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner" \
  FAKE_HCLOUD_STATE="$home/hcloud-state" FAKE_HCLOUD_LOG="$home/hcloud.log"
through_console "Boxes: 6"

keys o
wait_for "sort=PRICE↑" 15
wait_for "e2-micro" 30
wait_for "Data current as of" 30
# us-central1 from the price file (e2-micro: a quarter vCPU and 1 GB), the others by estimate.
# Regions answer one by one, so the rows are waited for (the RAM column widens with 16.0).
rows=('us-central1\) *│ gcp │ *e2-micro *│2v x86│1\.0 *│\$0\.008│ *shared'
      'us-central1\) *│ gcp │ *e2-medium *│2v x86│4\.0 *│\$0\.032│ *shared'
      'europe-west1\) *│ gcp │ *e2-small *│2v x86│2\.0 *│\$0\.017│ *shared'
      'us-central1\) *│ gcp │ *e2-standard-2 *│2v x86│8\.0 *│\$0\.064│ *dedicated'
      'us-east1\) *│ gcp │ *t2a-standard-1 *│1v arm│4\.0 *│\$0\.034│ *dedicated')
# A prefetch still under way may have cached some regions only: the market shows those and
# holds the live list back until it is applied with r.
deadline=$((SECONDS + 30))
applied=""
while :; do
  out="$(screen)"
  if [ -z "$applied" ] && grep -qF "New data available" <<<"$out"; then keys r; applied=1; sleep 0.5; continue; fi
  missing=""
  for row in "${rows[@]}"; do grep -qE -- "$row" <<<"$out" || { missing="$row"; break; }; done
  [ -z "$missing" ] && break
  [ "$SECONDS" -lt "$deadline" ] || fail "no row like '$missing'"
  sleep 0.2
done
grep -qE '│ *(hetzner|azure|aws|vultr) *│' <<<"$out" && fail "offers of another cloud"
grep -qE 'f1-micro|a2-highgpu' <<<"$out" && fail "a family that is not sold"
# One zone lookup per region for the whole run; no token while the price file is fresh.
for r in europe-west1 us-central1 us-east1; do
  n="$(grep -cxF "compute zones list --filter region:($r) --format=value(name) --quiet" "$calls" || true)"
  [ "$n" = 1 ] || fail "zone lookups for $r: $n"
done
grep -q "print-access-token" "$calls" && fail "a token was asked for"

# FIND narrows to one area, then gives everything back.
keys /
tmux -L "$sock" send-keys -t main -l -- "us-east1"
wait_gone "us-central1)" 10
grep -qE 'us-east1\) *│ gcp │ *e2-micro' <<<"$(screen)" || fail "FIND lost us-east1"
for _ in 1 2 3 4 5 6 7 8; do keys BSpace; done
wait_for "us-central1)" 10

keys Escape
wait_for "Boxes: 6" 10
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
