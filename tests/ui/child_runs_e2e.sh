#!/usr/bin/env bash
# Provider tools run from the dashboard are the program's children and nothing more: a tool
# that asks for an MFA code on the terminal gets none (the screen and the keys stay the
# program's, the failure is logged) but can be answered at the console start-up, a tool that leaves a process holding its output still
# answers at once, and "q" ends the program within a second with nothing it started left,
# also with five clouds whose listings hang in launcher scripts after 40 quick "f".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake hcloud
for t in awk wc mkdir rm stat; do ln -sf "$(command -v "$t")" "$bin/$t"; done
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures"
# Every process the program starts inherits this; none may carry it once it has ended.
mark="E2E_MARK=child-runs-$$-$RANDOM"
ms() { echo $(($(date +%s%N) / 1000000)); }
quit_within() { # quit_within <ms> <what>: "q" ends the program in time and leaves nothing
  local t0
  t0=$(ms)
  keys q
  until screen | grep -qF "PROGRAM-ENDED status=0"; do
    [ $(($(ms) - t0)) -lt 10000 ] || fail "$2: q did not end the program"
    sleep 0.05
  done
  echo "$2: q took $(($(ms) - t0)) ms"
  [ $(($(ms) - t0)) -lt "$1" ] || fail "$2: q took over $1 ms"
  wait_none_left "$2"
}
hetzner() { # hetzner <name> [VAR=value...]: a fresh home signed in to the fake hcloud
  home="$work/$1"; shift
  mkdir -p "$home/hcloud-state"
  settings "$home" dark
  start "$home" "$mark" FAKE_HCLOUD_FIXTURES="$fixtures/hetzner" FAKE_HCLOUD_STATE="$home/hcloud-state" \
    FAKE_HCLOUD_LOG="$home/hcloud.log" "$@"
}

# 1. At the console start-up the terminal is still the tools': a prompt there is answered.
hetzner console-prompt FAKE_HCLOUD_TTY_PROMPT_CONTEXT_ACTIVE=1
wait_for "Enter MFA code for" 20
answer 123456
through_console "Sync with clouds"
quit_within 1500 "console prompt"

# 2. The listing asks for an MFA code on the terminal: it never shows, "h" opens help, the
#    listing fails with the tool's words in the activity log.
hetzner prompt FAKE_HCLOUD_TTY_PROMPT_SERVER_LIST=1
through_console "Sync with clouds"
wait_logged "cannot ask for the MFA code: no terminal"
for _ in $(seq 1 20); do
  ! screen | grep -qF "Enter MFA code" || fail "the tool's prompt is on the screen"
  sleep 0.1
done
keys h
wait_for "Cancel / Close modal" 3
keys Escape
wait_gone "Cancel / Close modal" 3
quit_within 1500 "prompt"

# 3. Each run leaves a process that holds its output open: the start-up and the rows come
#    at once, and the leftovers go with their runs.
hetzner linger FAKE_HCLOUD_LINGER=1
began=$SECONDS
through_console "Boxes: 3"
[ $((SECONDS - began)) -lt 15 ] || fail "rows took $((SECONDS - began)) s"
program="$(program_pid)"
wait_none_left "linger"
program=""
quit_within 1500 "linger"

# 4. Five clouds, their listings hang in launcher scripts; 40 quick "f", then "q".
bin="$work/bin5"
mkdir -p "$bin"
for t in bash sh sed tr dirname grep cat sleep cp awk wc mkdir rm stat; do ln -s "$(command -v "$t")" "$bin/$t"; done
for t in hcloud az gcloud vultr-cli; do use_fake "$t"; done
cp "$TARNWIG_SOURCE_DIR/tests/fakes/aws" "$bin/aws"
chmod +x "$bin/aws"
home="$work/five"
mkdir -p "$home"/{hcloud,az,gcloud,vultr,aws}-state "$home/aws-state/fail"
settings "$home" dark
echo '{"us-central1":{"e2-core":0.02,"e2-ram":0.003}}' >"$(config "$home")/gcp_pricing_cache.json"
printf 'api-key: FAKEKEY0123456789\n' >"$home/.vultr-cli.yaml"
chmod 600 "$home/.vultr-cli.yaml"
closed="https://127.0.0.1:9"
start "$home" "$mark" USER=ann HTTPS_PROXY="$closed" https_proxy="$closed" \
  FAKE_HCLOUD_FIXTURES="$fixtures/hetzner" FAKE_HCLOUD_STATE="$home/hcloud-state" \
  FAKE_AZ_FIXTURES="$fixtures/azure" FAKE_AZ_STATE="$home/az-state" \
  FAKE_GCLOUD_FIXTURES="$fixtures/gcp" FAKE_GCLOUD_STATE="$home/gcloud-state" \
  FAKE_VULTR_FIXTURES="$fixtures/vultr" FAKE_VULTR_STATE="$home/vultr-state" \
  FAKE_AWS_FIXTURES="$fixtures/aws" FAKE_AWS_STATE="$home/aws-state" \
  FAKE_HCLOUD_LAUNCHER=1 FAKE_AZ_LAUNCHER=1 FAKE_GCLOUD_LAUNCHER=1 FAKE_VULTR_LAUNCHER=1 \
  FAKE_HCLOUD_SLOW_SERVER_LIST=600 FAKE_AZ_SLOW_VM_LIST=600 FAKE_GCLOUD_SLOW_COMPUTE_INSTANCES_LIST=600 \
  FAKE_VULTR_SLOW_INSTANCE_LIST=600 FAKE_AWS_SLOW_DESCRIBE_INSTANCES=600
through_console "Sync with clouds"
for _ in $(seq 1 40); do keys f; done
sleep 1
[ "$(left)" -gt 10 ] || fail "the listings did not run: $(left) processes"
quit_within 1500 "five clouds under load"
echo PASS
