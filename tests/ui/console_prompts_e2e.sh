#!/usr/bin/env bash
# Tools that ask on their terminal during the console checks: two asking at once are asked
# one at a time under their names, each answer reaches its own tool, a blind question is
# typed blind and the spinner leaves no stale copy; a check cut off while it asks is told,
# what was typed for it is dropped and the terminal has its echo back. On a narrow or a
# short terminal the spinner's lines stay within it and each result shows once.
set -euo pipefail
export LC_ALL=C.UTF-8  # line lengths in characters
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake hcloud
use_fake vultr-cli
ln -s "$(command -v stty)" "$bin/stty"
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures"
history_lines=200
prompt="Enter MFA code for arn:aws:iam::123456789012:mfa/tester:"
# A fresh home with both fakes signed in; further VAR=value go to the program.
both() { # both <name> [VAR=value...]
  home="$work/$1"; shift
  signed_in "$home"
  # The AWS CLI is missing: offered when asked for, a question that follows the checks.
  [ "${offer_aws:-}" = 1 ] && sed -i 's/"skip_aws_install": true/"skip_aws_install": false/' "$(config "$home")/settings.json"
  start "$home" FAKE_HCLOUD_FIXTURES="$fixtures/hetzner" FAKE_HCLOUD_STATE="$home/hcloud-state" \
    FAKE_VULTR_FIXTURES="$fixtures/vultr" FAKE_VULTR_STATE="$home/vultr-state" "$@"
}

# 1. hcloud and vultr-cli ask at once (vultr-cli blind): one question on the screen at a
#    time, under its tool's name, answered there.
both two FAKE_HCLOUD_TTY_PROMPT_CONTEXT_ACTIVE=1 FAKE_VULTR_TTY_PROMPT_ACCOUNT_INFO=1 FAKE_VULTR_TTY_SECRET=1 \
  FAKE_HCLOUD_TTY_ANSWERS="$work/hcloud.answers" FAKE_VULTR_TTY_ANSWERS="$work/vultr.answers"
for turn in 1 2; do
  # The question of this turn, alone: the one before it is answered, the other not shown yet.
  deadline=$((SECONDS + 20))
  until last_line | grep -qE "^  (hcloud|vultr-cli): $prompt \$" && [ "$(screen_count "$prompt")" = "$turn" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "question $turn not asked alone"
    sleep 0.1
  done
  if last_line | grep -q '^  hcloud:'; then
    pane_echo || fail "echo off for hcloud's question"
    answer 111111
  else
    pane_echo && fail "echo on for vultr-cli's blind question"
    answer 222222
  fi
done
wait_for "Would you like to generate an SSH key?" 30
[ "$(cat "$work/hcloud.answers")" = 111111 ] || fail "hcloud got: $(cat "$work/hcloud.answers")"
[ "$(cat "$work/vultr.answers")" = 222222 ] || fail "vultr-cli got: $(cat "$work/vultr.answers")"
trimmed="$(screen | sed 's/ *$//')"
grep -qxF "  hcloud: $prompt 111111" <<<"$trimmed" || fail "hcloud's question is not whole"
grep -qxF "  vultr-cli: $prompt" <<<"$trimmed" || fail "vultr-cli's question is not whole"
! screen | grep -qF 222222 || fail "the blind answer shows"
pane_echo || fail "echo off after the questions"
# The spinner drew itself anew below the questions and left no stale line behind.
for done in "Amazon check complete" "Hetzner check complete" "Vultr check complete"; do
  [ "$(screen_count "$done")" = 1 ] || fail "'$done' shown $(screen_count "$done") times"
done
[ "$(screen_count "Checking ")" = 0 ] || fail "a stale spinner line"
through_console "Sync with clouds"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. hcloud asks blind and gets no answer within the limit (3 s here): the user is told, the
#    keys typed for it go, the terminal echoes again and the next question gets its own answer.
limit=3
offer_aws=1 both cut TARNWIG_SHORT_CALL_LIMIT=$limit FAKE_HCLOUD_TTY_PROMPT_CONTEXT_ACTIVE=1 FAKE_HCLOUD_TTY_SECRET=1
dir="$(config "$home")"
wait_for "  hcloud: $prompt" 20
pane_echo && fail "echo on for hcloud's blind question"
tmux -L "$sock" send-keys -t main -l 99
wait_for "hcloud was cut off at its time limit ($limit s) while it asked" $((limit + 15))
pane_echo || fail "echo off after the cut-off"
wait_for "Would you like to install AWS CLI?" 20
answer d
deadline=$((SECONDS + 10))
until grep -q '"skip_aws_install": true' "$dir/settings.json"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the install question did not get 'd': $(cat "$dir/settings.json")"
  sleep 0.1
done
grep -qE "Hetzner Cloud +! needs auth" <<<"$(screen)" || fail "hcloud is not counted as signed out"
through_console "Sync with clouds"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. A narrow terminal (24 columns) and a short one (5 rows), checks answering after a
#    second: lines within the width, each result once, nothing of the animation left.
for size in 24x45 120x5; do
  pane_cols="${size%x*}" pane_rows="${size#*x}"
  both "size-$size" FAKE_HCLOUD_SLOW_CONTEXT_ACTIVE=1 FAKE_VULTR_SLOW_ACCOUNT_INFO=1
  wait_for "Would you like to generate an SSH key?" 30
  for done in "Amazon check compl" "Hetzner check compl" "Vultr check compl"; do
    [ "$(screen_count "$done")" = 1 ] || fail "$size: '$done' shown $(screen_count "$done") times"
  done
  [ "$(screen_count "Checking ")" = 0 ] || fail "$size: a stale spinner line"
  while IFS= read -r line; do
    [ "${#line}" -le "$pane_cols" ] || fail "$size: a spinner line wider than the terminal: $line"
  done < <(screen | grep -E 'check compl')
done
echo PASS
