#!/usr/bin/env bash
# The Vultr road with the fake vultr-cli: the dashboard lists the instances, Start, Stop and
# Delete send the instance id, a failing delete shows the provider's text and the row gets
# its state back, and the console sign-in keeps a pasted key in owner-only files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake vultr-cli
ln -s "$(command -v stat)" "$bin/stat"
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/vultr"
key=FAKEKEY0123456789
web=cb676a46-66fd-4dfb-b839-443f2e6c0b60
db=4f0f12e5-1f84-404f-aa84-85f431ea5ec2

# run <name> [VAR=value...]: a fresh home with the key in ~/.vultr-cli.yaml, the dashboard up.
run() {
  local name="$1"; shift
  prepare "$name"
  printf 'api-key: %s\n' "$key" >"$home/.vultr-cli.yaml"
  chmod 600 "$home/.vultr-cli.yaml"
  go "$@"
}
prepare() {
  home="$work/$1"
  state="$home/vultr-state"
  calls="$home/vultr.log"
  mkdir -p "$state"
  settings "$home" dark
}
go() { start "$home" FAKE_VULTR_FIXTURES="$fixtures" FAKE_VULTR_STATE="$state" FAKE_VULTR_LOG="$calls" "$@"; }
called() { grep -qxF -- "$1" "$calls" || fail "vultr-cli never got '$1': $(cat "$calls")"; }
wait_called() {
  local deadline=$((SECONDS + 15))
  until grep -qxF -- "$1" "$calls"; do [ "$SECONDS" -lt "$deadline" ] || fail "vultr-cli never got '$1': $(cat "$calls")"; sleep 0.1; done
}
count() { grep -cxF -- "$1" "$calls" || true; }
row_shows() { # row_shows <regex> [seconds]
  local deadline=$((SECONDS + ${2:-15}))
  until grep -qE -- "$1" <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "no row matching '$1'"; sleep 0.1; done
}
list="instance list --output json --per-page 500"

# 1. The instances with states, sizes and prices; a label with a colour tag shows as it is.
run start
through_console "Boxes: 3"
out="$(screen)"
grep -qE 'db-vultr.*vultr.*ams.*stopped.*2.*4G.*\$20\.00.*OFF' <<<"$out" || fail "db-vultr row"
grep -qE 'web-vultr.*vultr.*ewr.*running.*1.*1G.*\$5\.00.*ON' <<<"$out" || fail "web-vultr row"
grep -qF 'lab-[red]vultr' <<<"$out" || fail "the tagged label was not shown literally"
called "$list"
called "plans list --output json --per-page 500"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. Start the stopped db-vultr (row 1) and stop web-vultr (row 3): the ids reach the tool.
run power
through_console "Boxes: 3"
keys Down p
wait_for "Do you want to Start db-vultr?"
keys Enter
wait_called "instance start $db"
row_shows 'db-vultr .*running'
keys Down Down p
wait_for "Do you want to Stop web-vultr?"
keys Enter
wait_called "instance stop $web"
row_shows 'web-vultr .*stopped'
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. Delete web-vultr: the Vultr confirmation, the id, the row gone.
run delete
through_console "Boxes: 3"
keys Down Down Down d
wait_for "Are you sure you want to NUKE (delete) web-vultr?"
wait_for "This will destroy the Vultr instance."
keys Enter
wait_for "Boxes: 2" 15
called "instance delete $web"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# A failing delete: the provider's plain text, then OK gives the row its state back.
run delete-fails FAKE_VULTR_FAIL_INSTANCE_DELETE=404
through_console "Boxes: 3"
keys Down Down Down d
wait_for "NUKE IT"
keys Enter
wait_for "Failed to delete web-vultr:" 15
wait_for "⚠️ Resource not found"
called "instance delete $web"
keys Enter
wait_gone "Failed to delete"
row_shows 'web-vultr .*running'
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 4. Console sign-in: no key anywhere; the pasted key is not echoed, is checked by the tool,
# and lands in owner-only files (the tool's file and the backup).
prepare signin
go
wait_for "Would you like to authenticate with Vultr Cloud?" 30
answer y
wait_for "Would you like to open the Vultr API settings page? (y/n)"
answer n
wait_for "Paste your Vultr API key:"
answer "$key"
wait_for "[✓] Vultr configured successfully!" 15
screen | grep -qF "$key" && fail "the pasted key was echoed"
[ "$(stat -c %a "$home/.vultr-cli.yaml")" = 600 ] || fail "~/.vultr-cli.yaml is not 0600"
grep -qxF "api-key: $key" "$home/.vultr-cli.yaml" || fail "~/.vultr-cli.yaml lacks the key"
backup="$(config "$home")/vultr-api-key"
[ "$(stat -c %a "$backup")" = 600 ] || fail "the backup is not 0600"
called "account info"
through_console "Boxes: 3"
keys q
wait_for "PROGRAM-ENDED status=0" 10
logged "$home" -F -- "$key" && fail "the key reached the activity log"

echo PASS
