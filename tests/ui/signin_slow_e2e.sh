#!/usr/bin/env bash
# A sign-in check that takes 5 s (gcloud "auth list") never holds the dashboard: "f" then
# "h" open help within 1 s, both while the console's answer is remembered (and "f" runs
# no check) and once it is old, when the tick runs the check anew and "f" waits for that
# same run instead of starting a second one. A whole
# listing stands for a check, so from the first one on the listings fail (partly, as when
# a zone is down) to let the answer age.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake gcloud
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/gcp"
slow=5
auth="auth list --filter=status:ACTIVE --format=value(account)"

home="$work/slow"
state="$home/gcloud-state"
calls="$home/gcloud.log"
mkdir -p "$state"
settings "$home" dark
echo '{"us-central1":{"e2-core":0.02,"e2-ram":0.003}}' >"$(config "$home")/gcp_pricing_cache.json"
start "$home" USER=ann FAKE_GCLOUD_FIXTURES="$fixtures" FAKE_GCLOUD_STATE="$state" FAKE_GCLOUD_LOG="$calls" \
  FAKE_GCLOUD_SLOW_AUTH_LIST=$slow

count() { grep -cxF -- "$1" "$calls" || true; }
ms() { echo $(($(date +%s%N) / 1000000)); }
wait_checks() { # wait_checks <at least> <seconds> <what>
  local deadline=$((SECONDS + $2))
  until [ "$(count "$auth")" -ge "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$3: $(count "$auth") sign-in checks"
    sleep 0.1
  done
}
help_after_f() { # help_after_f <what>: "f", a moment later "h": help shows within 1 s
  local t0
  keys f
  sleep 0.3
  t0=$(ms)
  keys h
  until screen | grep -qF "Cancel / Close modal"; do
    [ $(($(ms) - t0)) -lt 1000 ] || fail "$1: help took over 1 s"
    sleep 0.05
  done
  echo "$1: help after $(($(ms) - t0)) ms"
  keys Escape
  wait_gone "Cancel / Close modal" 5
}

through_console "Boxes: 3"
touch "$state/partial"
checks="$(count "$auth")"

# 1. The console's answer is remembered for a minute: "f" runs no check.
help_after_f "remembered answer"
sleep 1
[ "$(count "$auth")" = "$checks" ] || fail "f ran the sign-in check again within the minute"

# 2. Once it is older than a minute, the next 60 s tick runs the check; "f" right then
# shares it.
wait_checks $((checks + 1)) 150 "no check from the tick"
help_after_f "check running"
sleep 1
[ "$(count "$auth")" = $((checks + 1)) ] || fail "f ran a second check beside the running one"
wait_for "Boxes: 3"

keys q
wait_for "PROGRAM-ENDED status=0" $((slow + 10))
echo PASS
