#!/usr/bin/env bash
# Ended by a signal during the console start-up, the program leaves nothing it started and
# the terminal as it found it, then ends as the signal asks: Ctrl-C while a check hangs in a
# tool deaf to every signal but SIGKILL (started by a launcher), SIGTERM while a check's tool
# asks on the terminal with its echo off, SIGHUP while a deaf check hangs, and the terminal
# closing under it; and in the full-screen UI, SIGTERM while a listing hangs, and a quit
# under a storm of continues.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake hcloud
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner"
# Every process the program starts inherits this; none may carry it once it has ended.
mark="E2E_MARK=ending-signals-$$-$RANDOM"
# The hung call has started its tool (the fakes hang in "sleep 3600").
wait_tool() { # wait_tool <what> [the command line of the hung process]
  local deadline=$((SECONDS + 20))
  until grep -qF "${2:-sleep 3600}" <<<"$(marked)"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$1: the check's tool did not start"
    sleep 0.1
  done
}
# The settings of a pane's terminal, read from outside, and those of a fresh pane of the
# same server to hold them against: every pane starts with the same.
pane_stty() { stty -g -F "$(tmux -L "$sock" display -p -t "$1" '#{pane_tty}')"; }
fresh_stty() {
  tmux -L "$sock" new-session -d -s fresh "sleep 60"
  pane_stty fresh
}
same_terminal() { # same_terminal <what>
  local now want
  now="$(pane_stty main)"
  want="$(fresh_stty)"
  [ "$now" = "$want" ] || fail "$1: terminal settings $now, a fresh pane has $want"
}
prepare() { # prepare <name>: a fresh home in $home, the program's environment in $envs
  home="$work/$1"
  mkdir -p "$home/hcloud-state"
  settings "$home" dark
  envs="$mark FAKE_HCLOUD_FIXTURES=$fixtures FAKE_HCLOUD_STATE=$home/hcloud-state FAKE_HCLOUD_LOG=$home/hcloud.log"
}
on_fail() {
  echo "--- hcloud calls ---"
  cat "$home/hcloud.log" 2>/dev/null || true
  echo "--- activity log ---"
  cat $(log_files "$home") 2>/dev/null | tail -20 || true
}
program() {
  local deadline=$((SECONDS + 10)) pid=""
  until [ -n "$pid" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no program"
    sleep 0.1
    pid="$(program_pid)"
  done
  echo "$pid"
}

# 1. Ctrl-C, typed where the program runs as a shell's job: the deaf tool and its launcher
#    go too, and the shell reads "killed by SIGINT" (it then drops the rest of the line).
prepare ctrl-c
start_shell 120 "$pane_rows"
keys "env -i PATH='$bin' HOME='$home' APPDATA='$home/AppData' TERM=xterm-256color LANG=C.UTF-8 \
$envs FAKE_HCLOUD_HANG=1 FAKE_HCLOUD_DEAF=1 FAKE_HCLOUD_LAUNCHER=1 '$TARNWIG_BIN'" Enter
wait_for "Checking Hetzner Cloud"
pid="$(program)"
wait_tool "Ctrl-C"
keys C-c
deadline=$((SECONDS + 5))
while [ -e "/proc/$pid" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "Ctrl-C did not end the program"
  sleep 0.1
done
keys 'echo "PROGRAM-ENDED status=$?"' Enter
wait_for "PROGRAM-ENDED status=130" 5
wait_none_left "Ctrl-C"

# 2. SIGTERM while the check's tool waits for an answer on the terminal with its echo off.
prepare term
start "$home" $envs FAKE_HCLOUD_TTY_PROMPT_CONTEXT_ACTIVE=1 FAKE_HCLOUD_TTY_QUIET=1
pid="$(program)"
wait_for "Enter MFA code for"
deadline=$((SECONDS + 10))
until grep -qE '(^| )-echo( |$)' <<<"$(stty -a -F "$(tmux -L "$sock" display -p -t main '#{pane_tty}')")"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the tool's prompt never turned the echo off"
  sleep 0.1
done
kill -TERM "$pid"
wait_for "PROGRAM-ENDED status=143" 5
wait_none_left "SIGTERM"
same_terminal "SIGTERM"

# 3. SIGHUP while a check hangs in a deaf tool.
prepare hup
start "$home" $envs FAKE_HCLOUD_HANG=1 FAKE_HCLOUD_DEAF=1 FAKE_HCLOUD_LAUNCHER=1
pid="$(program)"
wait_tool "SIGHUP"
kill -HUP "$pid"
wait_for "PROGRAM-ENDED status=129" 5
wait_none_left "SIGHUP"
same_terminal "SIGHUP"

# 4. The terminal closes (its window, here the whole tmux server, goes away).
prepare closed
start "$home" $envs FAKE_HCLOUD_HANG=1 FAKE_HCLOUD_DEAF=1
wait_tool "closed terminal"
tmux -L "$sock" kill-server
wait_none_left "closed terminal"
# 5. The full-screen UI puts the terminal back itself and hands the signal on.
prepare ui
start "$home" $envs FAKE_HCLOUD_LAUNCHER=1 FAKE_HCLOUD_SLOW_SERVER_LIST=600
pid="$(program)"
through_console "Sync with clouds"
wait_tool "UI" "sleep 600"
kill -TERM "$pid"
wait_for "PROGRAM-ENDED status=143" 5
wait_none_left "UI"
same_terminal "UI"

# 6. A continue that lands while q quits never takes the terminal again: after every round
#    the pane is on its normal screen with the cursor shown.
pane_flag() { tmux -L "$sock" display -p -t main "#{$1}"; }
for round in 1 2 3 4 5 6; do
  prepare "quit-$round"
  start "$home" $envs
  pid="$(program)"
  through_console "Sync with clouds"
  (while kill -CONT "$pid" 2>/dev/null; do :; done) &
  storm=$!
  sleep 0.2
  keys q
  wait_for "PROGRAM-ENDED status=0" 10
  kill "$storm" 2>/dev/null || true
  wait "$storm" 2>/dev/null || true
  [ "$(pane_flag alternate_on)" = 0 ] || fail "round $round: the quit left the alternate screen on"
  [ "$(pane_flag cursor_flag)" = 1 ] || fail "round $round: the quit left the cursor hidden"
done
echo PASS
