#!/usr/bin/env bash
# The console start-up in tmux with a PATH of its own: first with no provider tool at all
# (spinner, five install offers, "D" saved at once, no hint, closing status), then with the
# fake hcloud signed in (online with its context) and signed out (the sign-in hint).
set -euo pipefail
: "${TARNWIG_BIN:?}" "${TARNWIG_SOURCE_DIR:?}"
# The console start-up scrolls: a taller pane and its history.
pane_rows=60
history_lines=500
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

settings="$work/h/AppData/murvane/tarnwig/settings.json"

# 1. A fresh home, no tools.
mkdir -p "$work/h"
start "$work/h"
wait_for "Would you like to install AWS CLI?"
out="$(screen)"
for line in "TARNWIG" "Amazon check complete" "Azure check complete" "Google check complete" \
    "Hetzner check complete" "Vultr check complete" "─── Clouds ───" "! AWS CLI not installed"; do
  grep -qF -- "$line" <<<"$out" || fail "missing '$line'"
done
grep -qE 'Amazon Cloud +○ not installed' <<<"$out" || fail "AWS status line"
answer n
wait_for "Would you like to install Azure CLI?"
answer D
wait_for "Would you like to install Google Cloud CLI?"
# Saved before the next answer, with only this flag set.
[ -f "$settings" ] || fail "settings.json not written after D"
grep -q '"skip_azure_install": true' "$settings" || fail "flag not saved: $(cat "$settings")"
[ "$(grep -c ': true' "$settings")" = 1 ] || fail "other flags set: $(cat "$settings")"
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings mode $(stat -c %a "$settings")"
answer ""
wait_for "Would you like to install Hetzner CLI?"
answer y
wait_for "Installation failed: please install hcloud manually: sudo apt-get install hcloud-cli"
wait_for "Would you like to install Vultr CLI?"
answer no
wait_for "No cloud providers online. Market will have limited functionality."
out="$(screen)"
grep -qF "─── Sky Status ───" <<<"$out" || fail "no Sky Status"
! grep -qF "Updated Status" <<<"$out" || fail "Updated Status without an install"
! grep -qF "TarnWig uses the official cloud CLIs" <<<"$out" || fail "hint with no tool installed"

# 2. The fake hcloud, signed in: online with its context; Azure is not offered again.
use_fake hcloud
start "$work/h" FAKE_HCLOUD_CONTEXT=e2e-ctx
wait_for "Would you like to install AWS CLI?"
grep -qE 'Hetzner Cloud +✓ online \(e2e-ctx\)' <<<"$(screen)" || fail "Hetzner not online with its context"
for _ in 1 2 3; do answer ""; done  # AWS, Google, Vultr
wait_for "Sky is live. Go for TarnWig orbital insertion..."
out="$(screen)"
! grep -qF "Azure CLI not installed" <<<"$out" || fail "Azure offered after D"
! grep -qF "needs authentication" <<<"$out" || fail "sign-in offered to a signed-in tool"

# 3. Signed out: the hint and the sign-in offer; end of input is never looped on.
start "$work/h" FAKE_HCLOUD_CONTEXT=
wait_for "Would you like to install AWS CLI?"
for _ in 1 2 3; do answer ""; done
wait_for "Would you like to authenticate with Hetzner Cloud?"
out="$(screen)"
grep -qF "TarnWig uses the official cloud CLIs to discover and provision VPSes." <<<"$out" || fail "no hint"
grep -qF "! Hetzner Cloud needs authentication" <<<"$out" || fail "no needs-authentication line"
answer n
wait_for "No cloud providers online."

# 3b. Signing in: the tool's answer is shown, but its title, clipboard write, clear-screen
# and right-to-left override never reach the terminal.
start "$work/h" FAKE_HCLOUD_CONTEXT= FAKE_HCLOUD_CREATE_ESCAPES=1
tmux -L "$sock" set -g set-clipboard on
title="$(tmux -L "$sock" display -p -t main '#{pane_title}')"
wait_for "Would you like to install AWS CLI?"
for _ in 1 2 3; do answer ""; done
wait_for "Would you like to authenticate with Hetzner Cloud?"
answer y
wait_for "Would you like to open the Hetzner Console to create a token? (y/n)"
answer n
wait_for "Enter a name for this context"
answer e2e
wait_for "Paste your Hetzner API token:"
answer tok
wait_for "Hetzner Cloud configured successfully!"
out="$(tmux -L "$sock" capture-pane -p -J -t main)"  # the visible screen only: nothing cleared it
grep -qF "Would you like to authenticate with Hetzner Cloud?" <<<"$out" || fail "the screen was cleared"
grep -qxF "Context e2e created" <<<"$out" && grep -qxF "and activated" <<<"$out" ||
  fail "the tool's answer not shown as plain text"
[ "$(tmux -L "$sock" display -p -t main '#{pane_title}')" = "$title" ] || fail "the window title was set"
! tmux -L "$sock" list-buffers 2>/dev/null | grep -q . || fail "the clipboard was written"

# 4. A log folder that cannot be written (a plain file in its place): said once, the start goes on.
mkdir -p "$work/nolog/AppData/murvane/tarnwig"
echo "not a folder" >"$work/nolog/AppData/murvane/tarnwig/logs"
start "$work/nolog"
wait_for "Would you like to install AWS CLI?"
out="$(screen)"
[ "$(grep -cF "Activity log cannot be written: open $work/nolog/AppData/murvane/tarnwig/logs/" <<<"$out")" = 1 ] ||
  fail "the unwritable log was not said exactly once"
grep -qF "Not a directory; going on without it" <<<"$out" || fail "no reason in the log warning"
echo ok
