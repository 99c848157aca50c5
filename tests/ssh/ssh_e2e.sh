#!/usr/bin/env bash
# The SSH action on a real terminal (tmux): "s" on a running Hetzner box hands the console
# to a fake ssh and the dashboard comes back after Enter, also after Ctrl-C in the child,
# after a child that left the terminal raw, and when ssh is missing.
set -euo pipefail
wait_seconds=30
source "$(dirname "${BASH_SOURCE[0]}")/../ui/lib.sh"
on_fail() {
  echo "---- activity log ----"
  cat "$work"/home/AppData/murvane/tarnwig/logs/*.log 2>/dev/null
}

# The program's own PATH: the fakes and the few system tools they use. No real provider
# tool on this machine can be seen.
use_fake ssh
use_fake hcloud
ln -s "$(command -v stty)" "$bin/stty"

# One running server with an address; the SSH configuration names it without a user.
fixtures="$work/fixtures"
cp -r "$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner" "$fixtures"
grep '"name": "web-1"' "$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner/servers.jsonl" >"$fixtures/servers.jsonl"

home="$work/home"
conf="$home/AppData/murvane/tarnwig"
mkdir -p "$conf" "$home/.ssh"
cat >"$conf/settings.json" <<'JSON'
{"skip_azure_install": true, "skip_gcloud_install": true, "skip_hcloud_install": true,
 "skip_aws_install": true, "skip_vultr_install": true, "theme": "dark"}
JSON
printf 'fake private key\n' >"$home/.ssh/id_ed25519"
printf 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE2fake2key2for2tests2only2aaaaaaaaaaaaaaa tarnwig\n' >"$home/.ssh/id_ed25519.pub"
chmod 600 "$home/.ssh/id_ed25519"
printf 'Host web1\n  HostName 203.0.113.10\n' >"$home/.ssh/config"
mode="$work/ssh-mode"
echo echo >"$mode"

start_shell 120 40
keys "env -i PATH='$bin' HOME='$home' APPDATA='$home/AppData' TERM=xterm-256color LANG=C.UTF-8 \
ASAN_OPTIONS='${ASAN_OPTIONS:-}' UBSAN_OPTIONS='${UBSAN_OPTIONS:-}' \
FAKE_HCLOUD_FIXTURES='$fixtures' FAKE_SSH_LOG='$work/ssh-args' FAKE_SSH_MODE_FILE='$mode' \
'$TARNWIG_BIN'; echo tarnwig-exit=\$?" Enter

wait_for "ACTIVITY LOG"
wait_for "web-1"

# Opens the confirmation on the box and connects.
connect() {
  keys Home Down s
  wait_for "Connect to web-1?"
  wait_for "ssh root@web1"
  keys Enter
}
# Returns from the prompt to the dashboard.
back() {
  wait_for "[Press Enter to return to TARNWIG]"
  keys Enter
  wait_gone "[Press Enter to return to TARNWIG]"
  wait_for "ACTIVITY LOG"
  wait_for "web-1"
  screen | grep -qF "tarnwig-exit=" && fail "tarnwig ended"
  return 0
}

# The child gets the exact arguments and every byte of a typed line; the UI none of it.
connect
wait_for "FAKE-SSH ready"
keys -l "hello [red] q s world"
keys Enter
wait_for "FAKE-SSH got [hello [red] q s world]"
[ "$(cat "$work/ssh-args")" = "root@web1" ] || fail "ssh got: $(cat "$work/ssh-args")"
back

# Ctrl-C ends the child, not the program.
echo wait >"$mode"
connect
wait_for "FAKE-SSH waiting"
keys C-c
back

# A child killed in raw mode: the prompt has echo and line editing again.
echo raw >"$mode"
connect
wait_for "FAKE-SSH raw"
wait_for "[Press Enter to return to TARNWIG]"
keys -l "typed-after-raw"
wait_for "typed-after-raw"
back

# No ssh on PATH: the reason above the prompt and in the activity log.
rm "$bin/ssh"
connect
wait_for "SSH session failed: ssh: executable file not found in PATH"
back
grep -qF "SSH session failed: ssh: executable file not found in PATH" "$conf"/logs/*.log ||
  fail "failure not in the activity log"

keys q
wait_for "tarnwig-exit=0"
check_sane_terminal run
echo ok
