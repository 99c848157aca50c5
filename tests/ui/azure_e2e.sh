#!/usr/bin/env bash
# The Azure road with the fake az: the dashboard lists the fixture's VMs with estimated
# costs, Stop sends the exact vm stop line, NUKE deletes the box's resource group when the
# program made it (the box stays gone while Azure still lists it, and comes back when the
# deletion fails; the group's other VM reads "deleting" at once) and only the VM in the user's own group, MUTATE resizes to the chosen size
# and refreshes, a failing resize or stop shows its notice with the tool's message, and a
# subscription that cannot be read shows "sub-error". The price service is behind a closed
# proxy, so prices fail at once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

use_fake az
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/azure"
closed="https://127.0.0.1:9"

# run <name> [VAR=value...]: a fresh home, signed in to az, the dashboard up.
run() {
  local name="$1"; shift
  home="$work/$name"
  state="$home/az-state"
  calls="$home/az.log"
  mkdir -p "$state"
  settings "$home" dark
  start "$home" FAKE_AZ_FIXTURES="$fixtures" FAKE_AZ_STATE="$state" FAKE_AZ_LOG="$calls" \
    HTTPS_PROXY="$closed" https_proxy="$closed" "$@"
}
called() { grep -qxF -- "$1" "$calls" || fail "az never got '$1': $(cat "$calls")"; }
count() { grep -cxF -- "$1" "$calls" || true; }
wait_called() {
  local deadline=$((SECONDS + 15))
  until grep -qxF -- "$1" "$calls"; do [ "$SECONDS" -lt "$deadline" ] || fail "az never got '$1': $(cat "$calls")"; sleep 0.1; done
}
wait_more() { # wait_more <line> <count before>
  local deadline=$((SECONDS + 15))
  until [ "$(count "$1")" -gt "$2" ]; do [ "$SECONDS" -lt "$deadline" ] || fail "no new '$1'"; sleep 0.1; done
}

# 1. Start: both VMs with their states, sizes and estimated costs; the footer's count and sum.
run start
through_console "Boxes: 2"
out="$(screen)"
for want in "web1" "db1" "running" "stopped" "westeurope" "eastus"; do
  grep -qF -- "$want" <<<"$out" || fail "dashboard lacks '$want'"
done
grep -qE 'db1 .*azure.*eastus.*stopped' <<<"$out" || fail "db1 row"
# The start's offer fetch keeps the sizes though every price fails; once it has, a box is
# estimated from its size's own vCPUs and RAM: Standard_B2s (2, 4 GiB) $37.96, and
# Standard_D2s_v3, which list-sizes lacks, $81.76 from the default 2 vCPUs.
wait_logged "Market: Fetched" 15
keys f
wait_for "Total Cost: \$119.72/mo" 15
called "account set --subscription 00000000-1111-2222-3333-444444444444"
called "vm list -d -o json"
[ -n "$(find "$(config "$home")/logs" -name '*-azure.log' -size +0)" ] || fail "no Azure log"
if logged "$home" -F "[AZ]"; then fail "Azure lines in the activity log"; fi
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. Stop the running web1 (row 2): the exact vm stop line, then a refresh.
run stop
through_console "Boxes: 2"
lists="$(count "vm list -d -o json")"
keys Down Down p
wait_for "Do you want to Stop web1?"
keys Enter
wait_called "vm stop --resource-group rg-web1 --name web1"
wait_more "vm list -d -o json" "$lists"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. NUKE: the confirmation names the group, which carries the program's mark and goes
# with the box.
run nuke
through_console "Boxes: 2"
called "group list -o json"
keys Down Down d
wait_for "Are you sure you want to NUKE (delete) web1?"
wait_for "This will delete the entire Resource Group: rg-web1"
keys Enter
wait_for "Boxes: 1" 15
called "group show --name rg-web1 --query tags -o json"
called "group delete --name rg-web1 --yes --no-wait"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# While Azure deletes the group it still lists the VM: web1 stays gone through the listings
# begun after the delete, and once the group is gone. When the deletion fails instead, the
# listing after that shows web1 again.
shown_web1() { grep -qE '│ *web1 *│' <<<"$(screen)"; }
nuke_lingering() { # nuke_lingering <seconds the group lingers>
  through_console "Boxes: 2"
  keys Down Down d
  wait_for "Are you sure you want to NUKE (delete) web1?"
  keys Enter
  wait_for "Boxes: 1" 15
  called "group delete --name rg-web1 --yes --no-wait"
  local lists; lists="$(count "vm list -d -o json")"
  local until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    keys f
    sleep 0.5
    if shown_web1; then fail "web1 is back while its group is being deleted"; fi
  done
  [ "$(count "vm list -d -o json")" -ge $((lists + 3)) ] || fail "too few listings while the group lingered"
  grep -q '"name":"web1"' "$state/vms.jsonl" || fail "the fake stopped listing web1 too early"
}
run nuke-lingers FAKE_AZ_DELETE_LINGER=7
nuke_lingering 4
sleep 3.5
lists="$(count "vm list -d -o json")"
keys f
wait_more "vm list -d -o json" "$lists"
sleep 1
if shown_web1; then fail "web1 is back after its group went"; fi
wait_for "Boxes: 1"
keys q
wait_for "PROGRAM-ENDED status=0" 10

run nuke-fails FAKE_AZ_DELETE_LINGER=7 FAKE_AZ_DELETE_FAILS=1
nuke_lingering 4
sleep 3.5
keys f
deadline=$((SECONDS + 15))
until grep -qE '│ *web1 *│.*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "web1 not back after its deletion failed"; keys f; sleep 0.5; done
wait_for "Boxes: 2"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# web2 shares web1's group, which carries the program's mark: once NUKE of web1 deleted the
# group, web2 reads "deleting" at once, and goes with the listings after.
home="$work/group-of-two"
mkdir -p "$home/az-state"
{
  cat "$fixtures/e2e_vms.jsonl"
  printf '%s\n' '{"id":"/subscriptions/sub-1/resourceGroups/rg-web1/providers/Microsoft.Compute/virtualMachines/web2","name":"web2","location":"westeurope","resourceGroup":"rg-web1","powerState":"VM running","publicIps":"20.1.2.4","hardwareProfile":{"vmSize":"Standard_B2s"},"storageProfile":{"imageReference":{"offer":"ubuntu-24_04-lts","sku":"server"},"osDisk":{"osType":"Linux"}}}'
} >"$home/az-state/vms.jsonl"
run group-of-two FAKE_AZ_DELETE_LINGER=7
through_console "Boxes: 3"
keys Down Down d
wait_for "Are you sure you want to NUKE (delete) web1?"
wait_for "This will delete the entire Resource Group: rg-web1"
keys Enter
wait_for "Boxes: 2" 15
called "group delete --name rg-web1 --yes --no-wait"
deadline=$((SECONDS + 2))
until grep -qE '│ *web2 *│.*deleting' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "web2 does not read deleting: $(screen)"; sleep 0.1; done
keys f
wait_for "Boxes: 1" 15
keys q
wait_for "PROGRAM-ENDED status=0" 10

# The user's own VM "app.eu" in their group rg-prod (no mark): Stop works by the listed
# name, and NUKE says and deletes the VM alone; the group stays.
home="$work/own-group"
mkdir -p "$home/az-state"
{
  cat "$fixtures/e2e_vms.jsonl"
  printf '%s\n' '{"id":"/subscriptions/sub-1/resourceGroups/rg-prod/providers/Microsoft.Compute/virtualMachines/app.eu","name":"app.eu","location":"westeurope","resourceGroup":"rg-prod","powerState":"VM running","publicIps":"20.1.2.9","hardwareProfile":{"vmSize":"Standard_B1s"},"storageProfile":{"imageReference":{"offer":"debian-12","sku":"12"},"osDisk":{"osType":"Linux"}}}'
} >"$home/az-state/vms.jsonl"
run own-group
through_console "Boxes: 3"
keys Down p
wait_for "Do you want to Stop app.eu?"
keys Enter
wait_called "vm stop --resource-group rg-prod --name app.eu"
# One action at a time: the delete waits for the stop to end.
deadline=$((SECONDS + 15))
until grep -qE '│ *app\.eu *│.*stopped' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "app.eu not stopped"; sleep 0.1; done
keys d
wait_for "Are you sure you want to NUKE (delete) app.eu?"
wait_for "This will delete only the VM; its Resource Group rg-prod is kept."
keys Enter
wait_for "Boxes: 2" 15
called "vm delete --resource-group rg-prod --name app.eu --yes"
[ "$(count "group delete --name rg-prod --yes --no-wait")" = 0 ] || fail "the user's group was deleted"
grep -q "^rg-prod	" "$state/groups.txt" || fail "rg-prod is gone"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 4. MUTATE: the sizes of the box's location, the third chosen, the resize, a refresh.
run mutate
through_console "Boxes: 2"
keys Down Down m
wait_for "MUTATE (Resize) web1"
wait_for "New Size" 15
called "vm list-skus --location westeurope --resource-type virtualMachines --query [].name -o json"
lists="$(count "vm list -d -o json")"
keys Enter Down Down Enter Tab Enter
wait_called "vm resize --resource-group rg-web1 --name web1 --size Standard_D2s_v3"
wait_more "vm list -d -o json" "$lists"
wait_gone "MUTATE (Resize)"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# A failing resize, then a failing stop: each notice has the tool's code and message, shown
# as written; Esc closes it.
run resize-fails FAKE_AZ_ERR_VM_RESIZE=code FAKE_AZ_ERR_VM_STOP=code "FAKE_AZ_ERR_CODE='[red]SkuNotAvailable'"
through_console "Boxes: 2"
keys Down Down m
wait_for "New Size" 15
keys Tab Enter
wait_for "Failed to resize web1:" 15
wait_for "failed to resize VM: exit status 1: [red]SkuNotAvailable: vm resize failed (fake)."
called "vm resize --resource-group rg-web1 --name web1 --size Standard_B1s"
keys Escape
wait_gone "Failed to resize"
keys p
wait_for "Do you want to Stop web1?"
keys Enter
wait_for "Failed to Stop web1:" 15
wait_for "failed to stop VM: exit status 1: [red]SkuNotAvailable: vm stop failed (fake)."
keys Escape
wait_gone "Failed to Stop"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 5. The sign-in probe passes but the subscription cannot be read: "sub-error", no VMs.
run sub-error FAKE_AZ_SUB_ERROR=1
through_console "Azure subscription error:"
wait_for "SubscriptionNotFound"
wait_for "Azure boxes won't be available."
keys Enter
wait_gone "Azure subscription error:"
[ "$(count "vm list -d -o json")" = 0 ] || fail "VMs listed without a subscription"
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
