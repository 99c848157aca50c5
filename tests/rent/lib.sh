# Shared by the renting end-to-end tests: the fake hcloud behind a wrapper that holds
# "server create" until the test lets it go (so the placeholder can be seen) and keeps a
# copy of the set-up script the box gets. While the file $RENT_GATE.fail exists the next
# create fails (and the file goes); a create that finds $RENT_GATE.hold-fail takes it and
# fails once $RENT_GATE.let-fail exists, while the creates after it go on; while $RENT_GATE.list-held exists "server list" reads
# at once but answers only once that file is gone, as a slow cloud does.
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

use_fake hcloud
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner"

# A wrapper that holds "server create" until the test lets it go, so the placeholder can
# be seen; every other call goes straight to the fake.
mv "$bin/hcloud" "$bin/hcloud-fake"
cat >"$bin/hcloud" <<'WRAP'
#!/usr/bin/env bash
if [ "${1:-} ${2:-}" = "server create" ] && [ -n "${RENT_GATE:-}" ]; then
  for _ in $(seq 1 600); do [ -e "$RENT_GATE" ] && break; sleep 0.05; done
  for a in "$@"; do
    case "$a" in /*tarnwig-init-*) cat "$a" >"$RENT_GATE.script" ;; esac
  done
  if [ -e "$RENT_GATE.hold-fail" ]; then
    rm -f "$RENT_GATE.hold-fail"
    for _ in $(seq 1 600); do [ -e "$RENT_GATE.let-fail" ] && break; sleep 0.05; done
    echo "hcloud: server create failed (fake)" >&2
    exit 1
  fi
  if [ -e "$RENT_GATE.fail" ]; then
    rm -f "$RENT_GATE.fail"
    echo "hcloud: server create failed (fake)" >&2
    exit 1
  fi
fi
if [ "${1:-} ${2:-}" = "server list" ] && [ -n "${RENT_GATE:-}" ] && [ -e "$RENT_GATE.list-held" ]; then
  out="$("$(dirname "$0")/hcloud-fake" "$@")"; rc=$?
  while [ -e "$RENT_GATE.list-held" ]; do sleep 0.05; done
  printf '%s\n' "$out"
  exit "$rc"
fi
exec "$(dirname "$0")/hcloud-fake" "$@"
WRAP
chmod +x "$bin/hcloud"
ln -s "$(command -v seq)" "$bin/seq"
ln -s "$(command -v rm)" "$bin/rm"

run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/hcloud-state"
  calls="$home/hcloud.log"
  gate="$home/create-gate"
  mkdir -p "$state"
  settings "$home" dark
  start "$home" FAKE_HCLOUD_FIXTURES="$fixtures" FAKE_HCLOUD_STATE="$state" FAKE_HCLOUD_LOG="$calls" RENT_GATE="$gate" "$@"
}
create_line() { grep '^server create ' "$calls" || true; }
wait_create() {
  local deadline=$((SECONDS + 20))
  until [ -n "$(create_line)" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no server create: $(cat "$calls")"; sleep 0.1; done
}
# The placeholder row: name, cloud and "creating".
placeholder_shown() { grep -qE "$1[^a-z0-9-].*hetzner.*creating" <<<"$(screen)"; }

# From the dashboard: the quick-rent form of the market's first offer, the box named $1.
open_quick_rent() {
  keys o
  wait_for "MARKET"
  wait_for "cx22" 30
  keys l Enter
  wait_for " RENT " 10
  keys BSpace BSpace BSpace BSpace BSpace BSpace
  tmux -L "$sock" send-keys -t main -l -- "$1"
}
