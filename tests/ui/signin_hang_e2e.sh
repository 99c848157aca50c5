#!/usr/bin/env bash
# A sign-in check that never answers (aws "sts get-caller-identity", gcloud "auth list")
# gives up after the short limit, here 6 s through TARNWIG_SHORT_CALL_LIMIT (20 s in the
# product): the start-up goes on, that cloud counts as not signed in ("needs auth", with a
# log line) and the dashboard comes up with the signed-in hcloud. The limit holds for every
# check, so it leaves the fake hcloud room to answer on a loaded machine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake hcloud
limit=6
history_lines=200

# <tool> <console name> <log tag> <switch that hangs the check>
cases=(
  "aws|Amazon Cloud|AWS|FAKE_AWS_HANG=get-caller-identity"
  "gcloud|Google Cloud|GCP|FAKE_GCLOUD_HANG_AUTH_LIST=1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r tool name tag hang <<<"$c"
  rm -f "$bin/aws" "$bin/gcloud"
  use_fake "$tool"
  home="$work/$tool"
  calls="$home/$tool.log"
  settings "$home" dark
  began=$SECONDS
  start "$home" TARNWIG_SHORT_CALL_LIMIT=$limit FAKE_HCLOUD_FIXTURES="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner" \
    FAKE_AWS_LOG="$calls" FAKE_GCLOUD_LOG="$calls" "$hang"
  wait_for "$name" 10
  # The spinner ends once the limit is up: the state lines follow.
  wait_for "needs auth" $((limit + 15))
  grep -qE "$name +! needs auth" <<<"$(screen)" || fail "$name is not counted as signed out"
  through_console "Boxes: 3"
  took=$((SECONDS - began))
  # The log line names the limit that applied (the product's would say 20 s).
  wait_logged "[$tag] Sign-in check: no answer within $limit s, counted as not signed in"
  echo "$tool: dashboard after ${took}s, $(grep -c . "$calls") $tool runs"
  keys q
  wait_for "PROGRAM-ENDED status=0" 10
done
echo PASS
