# Shared by the Vultr renting end-to-end tests: the fake vultr-cli behind a wrapper that holds
# "instance create" until the test lets it go (so the placeholder can be seen) and keeps a
# copy of the set-up script the box gets; the user has an SSH key, so it is registered.
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

use_fake vultr-cli
mv "$bin/vultr-cli" "$bin/vultr-cli-fake"
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/vultr"
cat >"$bin/vultr-cli" <<'WRAP'
#!/usr/bin/env bash
if [ "${1:-} ${2:-}" = "instance create" ] && [ -n "${RENT_GATE:-}" ]; then
  for _ in $(seq 1 600); do [ -e "$RENT_GATE" ] && break; sleep 0.05; done
  prev=""
  for a in "$@"; do
    [ "$prev" = --userdata-file ] && cat "$a" >"$RENT_GATE.script"
    prev="$a"
  done
fi
exec "$(dirname "$0")/vultr-cli-fake" "$@"
WRAP
chmod +x "$bin/vultr-cli"
for t in seq head cut awk; do ln -s "$(command -v "$t")" "$bin/$t"; done
# The SSH key registered at the start: the fake gives new keys ids in order.
key_id=00000001-0000-4000-8000-000000000001

run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/vultr-state"
  calls="$home/vultr.log"
  gate="$home/create-gate"
  mkdir -p "$state" "$home/.ssh"
  settings "$home" dark
  printf 'api-key: FAKEKEY0123456789\n' >"$home/.vultr-cli.yaml"
  printf 'private\n' >"$home/.ssh/id_ed25519"
  printf 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv9cQZ3lHn8m1wL0v2b6yq3Cq4vE3f0rU5pQ7wX9zA1 e2e@host\n' >"$home/.ssh/id_ed25519.pub"
  start "$home" FAKE_VULTR_FIXTURES="$fixtures" FAKE_VULTR_STATE="$state" FAKE_VULTR_LOG="$calls" RENT_GATE="$gate" "$@"
}
create_line() { grep '^instance create ' "$calls" || true; }
wait_create() {
  local deadline=$((SECONDS + 20))
  until [ -n "$(create_line)" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no instance create: $(cat "$calls")"; sleep 0.1; done
}
placeholder_shown() { grep -qE "$1[^a-z0-9-].*vultr.*creating" <<<"$(screen)"; }
# The firewall group made for a box and its rules: the SSH rule first, then each port.
check_firewall() { # check_firewall <box> <port>...
  local group
  grep -qxF "firewall group create --description tarnwig-$1-fw --output json" "$calls" || fail "no firewall group for $1"
  group="$(grep -m1 -oE '"id": "[^"]+"' "$state/firewall_groups.jsonl" | sed 's/.*": "//; s/"$//')"
  shift
  local want="" got
  for p in 22 "$@"; do want+="firewall rule create $group --protocol tcp --port $p --subnet 0.0.0.0 --size 0 --ip-type v4"$'\n'; done
  got="$(grep '^firewall rule create ' "$calls")"$'\n'
  [ "$got" = "$want" ] || fail "firewall rules: $got"
  grep -qE -- "--firewall-group $group( |$)" <<<"$(create_line)" || fail "the box is not in its group: $(create_line)"
}
