#!/usr/bin/env bash
# Ctrl-Z and fg in the console start-up, the program a job of a shell: stopped at a check's
# blind question and gone on, the question shows again, is typed blind again and answered.
# Stopped while the checks run, the spinner leaves the shell's lines alone, draws itself
# anew below them and each result shows once.
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake hcloud
use_fake vultr-cli
ln -s "$(command -v stty)" "$bin/stty"
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures"
history_lines=200
prompt="Enter MFA code for arn:aws:iam::123456789012:mfa/tester:"
wait_count() { # wait_count <text> <count> <what>
  local deadline=$((SECONDS + 20))
  until [ "$(screen_count "$1")" = "$2" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$3"
    sleep 0.1
  done
}
# run <name> [VAR=value...]: the program as the job of a fresh shell, both fakes signed in.
run() {
  home="$work/$1"; shift
  signed_in "$home"
  start_shell 120 45
  keys "env -i PATH='$bin' HOME='$home' APPDATA='$home/AppData' TERM=xterm-256color LANG=C.UTF-8 \
FAKE_HCLOUD_FIXTURES='$fixtures/hetzner' FAKE_HCLOUD_STATE='$home/hcloud-state' \
FAKE_VULTR_FIXTURES='$fixtures/vultr' FAKE_VULTR_STATE='$home/vultr-state' $* '$TARNWIG_BIN'" Enter
}
stop_and_go_on() {
  keys C-z
  wait_for "Stopped" 10
  keys fg Enter
}
to_the_end() {
  through_console "Sync with clouds"
  keys q
  deadline=$((SECONDS + 10))
  until last_line | grep -q '^\$ *$'; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end"
    sleep 0.1
  done
  check_sane_terminal "$1"
}

# 1. Stopped at vultr-cli's blind question; gone on, it asks again, blind, and gets the code.
run blind FAKE_VULTR_TTY_PROMPT_ACCOUNT_INFO=1 FAKE_VULTR_TTY_SECRET=1 FAKE_VULTR_TTY_ANSWERS="$work/vultr.answers"
wait_for "  vultr-cli: $prompt" 20
pane_echo && fail "echo on for the blind question"
stop_and_go_on
wait_count "$prompt" 2 "the question did not show again after fg"
last_line | grep -qE "^  vultr-cli: $prompt \$" || fail "the question is not the last line: $(last_line)"
deadline=$((SECONDS + 5))
while pane_echo; do
  [ "$SECONDS" -lt "$deadline" ] || fail "echo on for the blind question after fg"
  sleep 0.1
done
answer 333333
wait_for "Would you like to generate an SSH key?" 30
[ "$(cat "$work/vultr.answers")" = 333333 ] || fail "vultr-cli got: $(cat "$work/vultr.answers")"
! screen | grep -qF 333333 || fail "the blind answer shows"
to_the_end "the blind question"

# 2. Stopped while hcloud's and vultr-cli's checks run (vultr-cli's still runs after fg).
run checks FAKE_HCLOUD_SLOW_CONTEXT_ACTIVE=2 FAKE_VULTR_SLOW_ACCOUNT_INFO=6
wait_for "Checking Vultr Cloud" 20
stop_and_go_on
wait_for "Would you like to generate an SSH key?" 30
for done in "Amazon check complete" "Azure check complete" "Google check complete" "Hetzner check complete" \
  "Vultr check complete"; do
  [ "$(screen_count "$done")" = 1 ] || fail "'$done' shown $(screen_count "$done") times"
done
[ "$(screen_count "Checking ")" = 0 ] || fail "a stale spinner line"
[ "$(screen_count "Stopped")" = 1 ] || fail "the shell's 'Stopped' line was written over"
screen | grep -qxE '\$ fg *' || fail "the shell's 'fg' line was written over"
# The block stands below the shell's lines.
[ "$(screen | grep -nF "Stopped" | cut -d: -f1)" -lt "$(screen | grep -nF "Amazon check complete" | cut -d: -f1)" ] ||
  fail "the spinner's block is not below the shell's lines"
to_the_end "the checks"
echo PASS
