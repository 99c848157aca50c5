# Shared by the GCP renting end-to-end tests: the fake gcloud behind a wrapper that holds
# "compute instances create" until the test lets it go (so the placeholder can be seen) and
# keeps a copy of the set-up script the box gets. The user's key has a comma in its comment.
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

use_fake gcloud
mv "$bin/gcloud" "$bin/gcloud-fake"
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/gcp"
cat >"$bin/gcloud" <<'WRAP'
#!/usr/bin/env bash
if [ "${1:-} ${2:-} ${3:-}" = "compute instances create" ] && [ -n "${RENT_GATE:-}" ]; then
  for _ in $(seq 1 600); do [ -e "$RENT_GATE" ] && break; sleep 0.05; done
  for a in "$@"; do
    case "$a" in *startup-script=/*) cat "${a#*startup-script=}" >"$RENT_GATE.script" ;; esac
  done
fi
exec "$(dirname "$0")/gcloud-fake" "$@"
WRAP
chmod +x "$bin/gcloud"
for t in seq awk wc; do ln -s "$(command -v "$t")" "$bin/$t"; done

key='ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE2fake2key2for2tests2only2aaaaaaaaaaaaaaa Ann, laptop'
run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/gcloud-state"
  calls="$home/gcloud.log"
  gate="$home/create-gate"
  mkdir -p "$state" "$home/.ssh"
  settings "$home" dark
  echo '{"us-central1":{"e2-core":0.02,"e2-ram":0.003}}' >"$(config "$home")/gcp_pricing_cache.json"
  printf 'fake private key\n' >"$home/.ssh/id_ed25519"
  printf '%s\n' "$key" >"$home/.ssh/id_ed25519.pub"
  chmod 600 "$home/.ssh/id_ed25519"
  start "$home" USER=ann FAKE_GCLOUD_FIXTURES="$fixtures" FAKE_GCLOUD_STATE="$state" FAKE_GCLOUD_LOG="$calls" \
    RENT_GATE="$gate" "$@"
}
create_line() { grep '^compute instances create ' "$calls" || true; }
wait_create() {
  local deadline=$((SECONDS + 20))
  until [ -n "$(create_line)" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no instances create: $(cat "$calls")"; sleep 0.1; done
}
# The placeholder row: name, cloud and "creating".
placeholder_shown() { grep -qE "$1[^a-z0-9-].*gcp.*creating" <<<"$(screen)"; }
