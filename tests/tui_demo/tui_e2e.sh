#!/usr/bin/env bash
# Drives the widget-layer demo in tmux: keys in with send-keys, screen out with capture-pane.
set -euo pipefail

DEMO="${TUI_DEMO:?TUI_DEMO must name the demo program}"
WORK="$(mktemp -d)"
SOCKET="tarnwig-tui-e2e-$$-$RANDOM"
T=(tmux -L "$SOCKET" -f /dev/null)

# A program may still be writing while the pane dies: retry the removal.
cleanup() {
  "${T[@]}" kill-server >/dev/null 2>&1 || true
  local i
  for i in $(seq 1 50); do rm -rf "$WORK" 2>/dev/null && return 0; sleep 0.1; done
  return 0
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- screen ----" >&2
  "${T[@]}" capture-pane -p -t demo >&2 || true
  exit 1
}

screen() { "${T[@]}" capture-pane -p -t demo; }

# Waits until the screen shows the text (fixed string), up to 20 s.
wait_for() {
  for _ in $(seq 1 400); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for: $1"
}

# Waits until the text is gone from the screen.
wait_gone() {
  for _ in $(seq 1 400); do
    if ! screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.05
  done
  fail "still shown: $1"
}

keys() { "${T[@]}" send-keys -t demo "$@"; }

# Sends one key and prints the milliseconds until the screen shows the text (polled
# every few ms, so the figure includes tmux's own delays).
reaction_ms() {
  local key="$1" text="$2" t0 t1
  t0=$(date +%s%N)
  keys "$key"
  for _ in $(seq 1 2000); do
    if screen | grep -qF -- "$text"; then
      t1=$(date +%s%N)
      echo $(((t1 - t0) / 1000000))
      return 0
    fi
    sleep 0.002
  done
  fail "timed out waiting for: $text"
}

check_sane_terminal() {
  keys "stty -a > '$WORK/stty.txt'; echo stty-done-$1" Enter
  wait_for "stty-done-$1"
  grep -qE '(^|[[:space:]])icanon' "$WORK/stty.txt" || fail "icanon off after $1"
  grep -qE '(^|[[:space:]])echo([[:space:]]|$)' "$WORK/stty.txt" || fail "echo off after $1"
}

"${T[@]}" new-session -d -s demo -x 80 -y 24 "env -i PATH=/usr/bin:/bin HOME='$WORK' ASAN_OPTIONS='${ASAN_OPTIONS:-}' UBSAN_OPTIONS='${UBSAN_OPTIONS:-}' TERM=xterm-256color LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile"
wait_for '$'

# Start, see the table, open and answer a modal.
keys "TUI_DEMO_PIDFILE='$WORK/pid' '$DEMO'; echo demo-exit=\$?" Enter
wait_for "ITEMS"
wait_for "row-0001"
wait_for "size=80x24"
wait_for "日本"
keys m
wait_for "Proceed?"
wait_for "with the demo"
screen | grep -qF "row-0001" || fail "modal hid the page below"
keys Right Enter
wait_for "chose: Cancel"
wait_gone "Proceed?"

# Esc on its own is answered after the short escape delay (not held as the start of a
# key sequence); an ordinary key is the baseline. The bound is loose on purpose: the
# figures are reported, not judged, as the machine may be busy.
key_ms=$(reaction_ms m "Proceed?")
esc_ms=$(reaction_ms Escape "chose: none")
wait_gone "Proceed?"
echo "reaction: key ${key_ms} ms, lone Esc ${esc_ms} ms"
[ "$esc_ms" -lt 1000 ] || fail "a lone Esc took ${esc_ms} ms"

# A resize relayouts.
"${T[@]}" resize-window -t demo -x 100 -y 30
wait_for "size=100x30"

# A child runs on the real terminal while the UI is suspended, then the UI comes back.
keys s
wait_for "child-ran"
wait_gone "ITEMS"
keys Enter
wait_for "ITEMS"
wait_for "child exit 0"
wait_gone "child-ran"
keys Down Down
wait_for "row-0002"

# Quit: the terminal is cooked again.
keys q
wait_for "demo-exit=0"
check_sane_terminal quit

# SIGTERM: the terminal is restored before the signal ends the program.
keys clear Enter
keys "TUI_DEMO_PIDFILE='$WORK/pid2' '$DEMO'; echo demo-exit=\$?" Enter
wait_for "ITEMS"
kill -TERM "$(cat "$WORK/pid2")"
wait_for "demo-exit=143"
check_sane_terminal sigterm

# No terminal: a clear error, not a crash.
if out="$("$DEMO" </dev/null 2>&1)"; then fail "demo ran without a terminal"; fi
grep -qF "no terminal" <<<"$out" || fail "unclear error without a terminal: $out"
out="$(TERM=no-such-term script -qec "'$DEMO'" /dev/null 2>&1 || true)"
grep -qF "unusable terminal" <<<"$out" || fail "unclear error for a bad TERM: $out"

echo "tui e2e passed"
