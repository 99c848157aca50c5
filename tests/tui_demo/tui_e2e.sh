#!/usr/bin/env bash
# Drives the widget-layer demo in tmux: keys in with send-keys, screen out with capture-pane.
set -euo pipefail

DEMO="${TUI_DEMO:?TUI_DEMO must name the demo program}"
source "$(dirname "${BASH_SOURCE[0]}")/../ui/lib.sh"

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

start_shell 80 24 "ASAN_OPTIONS='${ASAN_OPTIONS:-}' UBSAN_OPTIONS='${UBSAN_OPTIONS:-}'"

# Start, see the table, open and answer a modal.
keys "TUI_DEMO_PIDFILE='$work/pid' '$DEMO'; echo demo-exit=\$?" Enter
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
tmux -L "$sock" resize-window -t main -x 100 -y 30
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
keys "TUI_DEMO_PIDFILE='$work/pid2' '$DEMO'; echo demo-exit=\$?" Enter
wait_for "ITEMS"
kill -TERM "$(cat "$work/pid2")"
wait_for "demo-exit=143"
check_sane_terminal sigterm

# No terminal: a clear error, not a crash.
if out="$("$DEMO" </dev/null 2>&1)"; then fail "demo ran without a terminal"; fi
grep -qF "no terminal" <<<"$out" || fail "unclear error without a terminal: $out"
out="$(TERM=no-such-term script -qec "'$DEMO'" /dev/null 2>&1 || true)"
grep -qF "unusable terminal" <<<"$out" || fail "unclear error for a bad TERM: $out"

echo "tui e2e passed"
