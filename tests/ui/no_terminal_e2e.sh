#!/usr/bin/env bash
# When the full-screen UI cannot start, the program says why on standard error, not only in
# the activity log: with standard input from /dev/null (said before the first console
# question as well) and on a terminal without TERM. Both end with status 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

key() { # key <home>: a key pair, so no console question waits for an answer
  mkdir -p "$1/.ssh"
  echo "private" >"$1/.ssh/id_ed25519"
  echo "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@host" >"$1/.ssh/id_ed25519.pub"
}

# 1. Standard input is no terminal: the warning comes first, before the SSH key question
#    (no key pair here) reads its end of input.
home="$work/null"
settings "$home" dark
status=0
timeout 60 /usr/bin/env -i PATH="$bin" HOME="$home" APPDATA="$home/AppData" TERM=xterm-256color LANG=C.UTF-8 \
  "$TARNWIG_BIN" </dev/null >"$work/null.out" 2>"$work/null.err" || status=$?
[ "$status" = 1 ] || fail "stdin /dev/null: status $status"
grep -qF "Would you like to generate an SSH key?" "$work/null.out" || fail "stdin /dev/null: no question asked"
head -1 "$work/null.err" | grep -qF "no terminal: standard input is not a terminal" ||
  fail "stdin /dev/null: no early warning: $(cat "$work/null.err")"
tail -1 "$work/null.err" | grep -qE "^TUI error: .*no terminal: standard input and output must be a terminal$" ||
  fail "stdin /dev/null: the reason is not on standard error: $(cat "$work/null.err")"

# 2. A terminal, but no TERM: no early warning, the reason at the end.
home="$work/no-term"
settings "$home" dark
key "$home"
start_shell 120 "$pane_rows"
keys "env -i PATH='$bin' HOME='$home' APPDATA='$home/AppData' LANG=C.UTF-8 '$TARNWIG_BIN' 2>'$work/no-term.err'; \
echo \"PROGRAM-ENDED status=\$?\"" Enter
wait_for "PROGRAM-ENDED status=1" 60
grep -qF "standard input is not a terminal" "$work/no-term.err" && fail "no TERM: warned of a missing terminal"
grep -qE "^TUI error: .*no terminal: TERM is not set$" "$work/no-term.err" ||
  fail "no TERM: the reason is not on standard error: $(cat "$work/no-term.err")"
echo PASS
