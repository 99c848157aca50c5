#!/usr/bin/env bash
# The AWS road with the fake aws: "Amazon Cloud" online with its region at start-up, the
# dashboard lists the fixture's instances, Start and Stop, delete (and a failing delete
# whose row gets its state back), a region failing alone (after a delete, after a start),
# and the SSH hand-over with the image's login user.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

cp "$TARNWIG_SOURCE_DIR/tests/fakes/aws" "$bin/aws"
cp "$TARNWIG_SOURCE_DIR/tests/fakes/ssh" "$bin/ssh"
chmod +x "$bin/aws" "$bin/ssh"
for t in awk wc mkdir rm; do ln -sf "$(command -v "$t")" "$bin/$t"; done
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/aws"

# run <name> [VAR=value...]: a fresh home, signed in to aws, the console start-up running.
run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/aws-state"
  calls="$home/aws.log"
  mkdir -p "$state/fail"
  settings "$home" dark
  start "$home" FAKE_AWS_FIXTURES="$fixtures" FAKE_AWS_STATE="$state" FAKE_AWS_LOG="$calls" \
    FAKE_SSH_LOG="$home/ssh-args" "$@"
}
called() { grep -qxF -- "$1" "$calls" || fail "aws never got '$1': $(cat "$calls")"; }
count() { grep -cxF -- "$1" "$calls" || true; }
until_called() { # until_called <line> [seconds]
  local deadline=$((SECONDS + ${2:-15}))
  until grep -qxF -- "$1" "$calls" 2>/dev/null; do [ "$SECONDS" -lt "$deadline" ] || fail "aws never got '$1'"; sleep 0.1; done
}
QI="Reservations[*].Instances[*].{InstanceId:InstanceId,Name:Tags[?Key=='Name']|[0].Value,State:State.Name,InstanceType:InstanceType,PublicIpAddress:PublicIpAddress,PrivateIpAddress:PrivateIpAddress,AvailabilityZone:Placement.AvailabilityZone,KeyName:KeyName,ManagedBy:Tags[?Key=='ManagedBy']|[0].Value,ImageId:ImageId,PlatformDetails:PlatformDetails}"
list_line="ec2 describe-instances --region us-east-1 --query $QI --output json"

# 1. Start: the console shows AWS online with its region, then the instances with states,
# sizes and the footer's count and cost. The price list hangs and every answer comes with
# a warning on stderr: neither holds up or spoils the rows (estimates price them).
run start FAKE_AWS_HANG=get-products FAKE_AWS_STDERR_NOISE=1
history_lines=200
deadline=$((SECONDS + 30))
until screen | grep -qE 'Amazon Cloud.*us-east-1'; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no 'Amazon Cloud' line with its region"
  sleep 0.1
done
history_lines=0
through_console "T A R N W I G"
wait_for "Boxes: 2" 30
out="$(screen)"
for want in "web-1" "old-db" "running" "stopped" "Total Cost: \$"; do
  grep -qF -- "$want" <<<"$out" || fail "dashboard lacks '$want'"
done
grep -qE 'old-db.*aws.*us-east-1.*stopped.*2.*8G' <<<"$out" || fail "old-db row"
called "sts get-caller-identity --output json"
called "$list_line"
grep -qF "pricing get-products" "$calls" || fail "no price fetch was started"
# The market serves the estimates while the fetch hangs.
keys o
wait_for "MARKET"
wait_for "m5.large" 30
keys Escape
wait_for "Boxes: 2"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. Power: "p" on the stopped old-db (first row), confirm, the call in its zone's region,
# the refresh shows it running; then stop it again.
run power
through_console "Boxes: 2"
keys Down p
wait_for "Do you want to Start old-db?"
keys Enter
until_called "ec2 start-instances --instance-ids i-0def5678abc123456 --region us-east-1"
deadline=$((SECONDS + 20))
until grep -qE 'old-db.*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "old-db not running after the refresh"; sleep 0.1; done
keys p  # the selection stays on old-db
wait_for "Do you want to Stop old-db?"
keys Enter
until_called "ec2 stop-instances --instance-ids i-0def5678abc123456 --region us-east-1"
deadline=$((SECONDS + 20))
until grep -qE 'old-db.*stopped' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "old-db not stopped after the refresh"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. Delete: the AWS confirmation, the call, the row gone.
run delete
through_console "Boxes: 2"
keys Down Down d
wait_for "Are you sure you want to NUKE (delete) web-1?"
wait_for "This will terminate the EC2 instance."
keys Enter
wait_for "Boxes: 1" 20
called "ec2 terminate-instances --instance-ids i-0abc1234def567890 --region us-east-1"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# A failing delete: the tool's own text in the notice, then OK gives the row its state back.
run delete-fails
through_console "Boxes: 2"
echo IncorrectInstanceState >"$state/fail/terminate-instances"
keys Down Down d
wait_for "This will terminate the EC2 instance."
keys Enter
wait_for "Failed to delete web-1:" 20
wait_for "exit status 255: An error occurred (IncorrectInstanceState)" 5
called "ec2 terminate-instances --instance-ids i-0abc1234def567890 --region us-east-1"
keys Enter
wait_gone "Failed to delete"
grep -qE 'web-1.*running' <<<"$(screen)" || fail "web-1 did not get its state back"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# A region whose listing fails while another answers keeps its rows, less the box deleted
# meanwhile: the refresh (seen by the new box of eu-central-1) shows old-db, not web-1.
run region-fails
through_console "Boxes: 2"
keys Down Down d
wait_for "This will terminate the EC2 instance."
keys Enter
wait_for "Boxes: 1" 20
echo RequestLimitExceeded >"$state/fail/describe-instances@us-east-1"
printf '%s\n' '{"InstanceId": "i-0ce0000000000001", "Name": "far-1", "State": "running", "InstanceType": "t3.micro", "PublicIpAddress": "203.0.113.70", "PrivateIpAddress": "10.0.2.10", "AvailabilityZone": "eu-central-1a", "KeyName": null, "ManagedBy": null, "ImageId": "ami-0a1b2c3d4e5f00001", "PlatformDetails": "Linux/UNIX"}' \
  >>"$state/instances-eu-central-1.jsonl"
keys f
wait_for "far-1" 20
out="$(screen)"
grep -qF "Boxes: 2" <<<"$out" || fail "the refresh did not keep us-east-1's rows"
grep -qE 'old-db.*aws.*us-east-1.*stopped' <<<"$out" || fail "old-db left with its region's failure"
! grep -qF "web-1" <<<"$out" || fail "the deleted web-1 came back"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# A start is not undone by its region failing afterwards: the refresh after the start (seen
# by the new box of eu-central-1) and the next ones keep old-db running, and once the region
# answers again its word holds.
run start-region-fails
through_console "Boxes: 2"
echo RequestLimitExceeded >"$state/fail/describe-instances@us-east-1"
printf '%s\n' '{"InstanceId": "i-0ce0000000000001", "Name": "far-1", "State": "running", "InstanceType": "t3.micro", "PublicIpAddress": "203.0.113.70", "PrivateIpAddress": "10.0.2.10", "AvailabilityZone": "eu-central-1a", "KeyName": null, "ManagedBy": null, "ImageId": "ami-0a1b2c3d4e5f00001", "PlatformDetails": "Linux/UNIX"}' \
  >>"$state/instances-eu-central-1.jsonl"
keys Down p
wait_for "Do you want to Start old-db?"
keys Enter
until_called "ec2 start-instances --instance-ids i-0def5678abc123456 --region us-east-1"
wait_for "far-1" 20
for round in 1 2; do
  listed=$(count "$list_line")
  keys f
  deadline=$((SECONDS + 20))
  until [ "$(count "$list_line")" -gt "$listed" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no listing after f"; sleep 0.1; done
  sleep 1
  out="$(screen)"
  grep -qE 'old-db.*aws.*us-east-1.*running' <<<"$out" || fail "round $round: the failing region put old-db back: $out"
  grep -qF "Boxes: 3" <<<"$out" || fail "round $round: rows lost"
done
rm "$state/fail/describe-instances@us-east-1"
# Stopped outside meanwhile.
sed -i '/"InstanceId": "i-0def5678abc123456"/s/"State": "[a-z-]*"/"State": "stopped"/' "$state/instances-us-east-1.jsonl"
keys f
deadline=$((SECONDS + 20))
until grep -qE 'old-db.*stopped' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "the region's word did not come back"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 4. SSH: the tagged web-1 logs in as its image's user at its public address.
run ssh FAKE_SSH_MODE=echo
through_console "Boxes: 2"
keys Down Down s
wait_for "Connect to web-1?"
wait_for "ssh ubuntu@203.0.113.10"
keys Enter
wait_for "FAKE-SSH ready"
keys -l "exit"
keys Enter
wait_for "[Press Enter to return to TARNWIG]"
[ "$(cat "$home/ssh-args")" = "ubuntu@203.0.113.10" ] || fail "ssh got: $(cat "$home/ssh-args")"
keys Enter
wait_for "Boxes: 2"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 5. Signed out: no AWS rows, the log-in message, "q" ends with status 0.
run signed-out FAKE_AWS_FAIL_GET_CALLER_IDENTITY=ExpiredToken
through_console "Press Q to quit and come back"
wait_for "To get rolling, please log in"
keys q
wait_for "PROGRAM-ENDED status=0" 10
[ "$(count "$list_line")" = 0 ] || fail "listed instances while signed out"
echo PASS
