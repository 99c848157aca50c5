#!/usr/bin/env bash
# Renting on AWS with the fake aws: quick rent from a market row and a wizard rental. The
# placeholder shows "creating" while the tool works, aws gets the exact run-instances line
# (the name as JSON tags, the script as a file) and the box gets the preset's script.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

cp "$TARNWIG_SOURCE_DIR/tests/fakes/aws" "$bin/aws-fake"
chmod +x "$bin/aws-fake"
for t in awk wc mkdir rm seq; do ln -sf "$(command -v "$t")" "$bin/$t"; done
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/aws"
# Holds run-instances until the test lets it go, so the placeholder can be seen.
cat >"$bin/aws" <<'WRAP'
#!/usr/bin/env bash
if [ "${1:-} ${2:-}" = "ec2 run-instances" ] && [ -n "${RENT_GATE:-}" ]; then
  for _ in $(seq 1 600); do [ -e "$RENT_GATE" ] && break; sleep 0.05; done
fi
exec "$(dirname "$0")/aws-fake" "$@"
WRAP
chmod +x "$bin/aws"

run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/aws-state"
  calls="$home/aws.log"
  gate="$home/create-gate"
  mkdir -p "$state"
  settings "$home" dark
  start "$home" FAKE_AWS_FIXTURES="$fixtures" FAKE_AWS_STATE="$state" FAKE_AWS_LOG="$calls" RENT_GATE="$gate" "$@"
}
create_line() { grep '^ec2 run-instances ' "$calls" || true; }
wait_create() {
  local deadline=$((SECONDS + 30))
  until [ -n "$(create_line)" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no run-instances: $(cat "$calls")"; sleep 0.1; done
}
placeholder_shown() { grep -qE "$1[^a-z0-9-].*aws.*creating" <<<"$(screen)"; }
# The fake keeps a copy of the script the box got, just after it logs the line.
script_has() {
  local deadline=$((SECONDS + 10))
  until grep -qF -- "$1" "$state/user-data.sh" 2>/dev/null; do [ "$SECONDS" -lt "$deadline" ] || return 1; sleep 0.1; done
}
tags() { printf '[{"ResourceType":"instance","Tags":[{"Key":"Name","Value":"%s"},{"Key":"ManagedBy","Value":"TARNWIG"}]}]' "$1"; }

# 1. Quick rent from the market's first AWS row with the Dev Tools preset.
run quick
through_console "Boxes: 2"
keys o
wait_for "MARKET"
wait_for "t3.micro" 30
keys l Enter
wait_for "RENT t3.micro from aws" 10
# NAME, IMAGE, SETUP: name the box, keep the image, choose Dev Tools (sixth entry).
keys BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "qr-box"
keys Tab Tab Enter Down Down Down Down Down Enter Tab Enter
wait_for "qr-box" 15
# The image check may look the region's images up first (several aws runs).
deadline=$((SECONDS + 30))
until placeholder_shown qr-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for qr-box"; sleep 0.1; done
touch "$gate"
wait_create
line="$(create_line)"
# Both regions offer t3.micro at the same price: either may come first.
region="$(sed -E 's/.* --region ([a-z0-9-]+) .*/\1/' <<<"$line")"
[ "$region" = us-east-1 ] || [ "$region" = eu-central-1 ] || fail "run-instances region: $line"
want="ec2 run-instances --image-id ami-0a1b2c3d4e5f00002 --instance-type t3.micro --key-name tarnwig-key --security-group-ids sg-0a1b2c3d4e5f00002 --region $region --count 1 --tag-specifications $(tags qr-box) --output json --user-data file://"
[[ "$line" == "$want"/*tarnwig-init-*.sh ]] || fail "run-instances line: $line"
script_has "[tarnwig] Installing development tools..." || fail "the box did not get the Dev Tools script"
# No user key: a pair was made and its private key kept, 0600.
pem="$(config "$home")/tarnwig-aws.pem"
[ "$(stat -c %a "$pem")" = 600 ] || fail "no private key file"
deadline=$((SECONDS + 20))
until grep -qE 'qr-box[^a-z0-9-].*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "qr-box not running"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. The wizard: AWS (above the preselected Azure), its lists, the NGINX preset.
run wizard
through_console "Boxes: 2"
keys r
wait_for "RENT-A-BOX" 10
keys BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "wz-box"
keys Tab Enter Up Enter
wait_for "AWS" 10
deadline=$((SECONDS + 30))
until ! screen | grep -qF "Loading..."; do [ "$SECONDS" -lt "$deadline" ] || fail "wizard lists never filled"; sleep 0.1; done
# The first size is an ARM family the old prefix list missed: its ARM image must stay.
wait_for "c7gd.large"
wait_for "Amazon Linux 2023 (ARM)"
keys Tab Tab Tab Tab Enter Down Down Down Enter Tab Enter
deadline=$((SECONDS + 30))
until placeholder_shown wz-box; do [ "$SECONDS" -lt "$deadline" ] || fail "no creating placeholder for wz-box"; sleep 0.1; done
lists="$(grep -c '^ec2 describe-instances ' "$calls" || true)"
touch "$gate"
wait_create
line="$(create_line)"
want="ec2 run-instances --image-id ami-0b1b2c3d4e5f00011 --instance-type c7gd.large --key-name tarnwig-key --security-group-ids sg-0a1b2c3d4e5f00002 --region us-east-1 --count 1 --tag-specifications $(tags wz-box) --output json --user-data file://"
[[ "$line" == "$want"/*tarnwig-init-*.sh ]] || fail "run-instances line: $line"
script_has "[tarnwig] Installing NGINX..." || fail "the box did not get the NGINX script"
called_ports="$(cat "$state/ports")"
[ "$called_ports" = "us-east-1 22"$'\n'"us-east-1 80"$'\n'"us-east-1 443" ] || fail "ports opened: $called_ports"
deadline=$((SECONDS + 20))
until [ "$(grep -c '^ec2 describe-instances ' "$calls" || true)" -gt "$lists" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no refresh after the rental"; sleep 0.1; done
wait_for "Boxes: 3" 20
deadline=$((SECONDS + 15))
until grep -qE 'wz-box[^a-z0-9-].*aws.*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "wz-box not listed as running"; sleep 0.1; done
# No script file is left behind.
[ ! -e "${line##*file://}" ] || fail "the script file was left"
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
