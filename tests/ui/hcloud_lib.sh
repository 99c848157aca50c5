# Shared by the end-to-end tests on the fake hcloud (after lib.sh): run <name> [VAR=value...]
# starts the program in a fresh home signed in to the fake, its state in $state and the
# fake's argument lists in $calls; count <call> tells how often that call ran.
use_fake hcloud
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner"

run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/hcloud-state"
  calls="$home/hcloud.log"
  mkdir -p "$state"
  settings "$home" dark
  start "$home" FAKE_HCLOUD_FIXTURES="$fixtures" FAKE_HCLOUD_STATE="$state" FAKE_HCLOUD_LOG="$calls" "$@"
}
count() { grep -cxF -- "$1" "$calls" || true; }
