#!/usr/bin/env bash
# Renting on Azure with the fake az: quick rent with the VNC preset and the wizard with the
# Node.js preset make a marked resource group, send the exact vm create line and open their
# ports at priorities inside 100..4096; a box name whose group belongs to the user is refused
# before anything is made; a generation-1 size with a generation-2 image is refused. The
# price service is behind a closed proxy: prices show "--".
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

use_fake az
fixtures="$TARNWIG_SOURCE_DIR/tests/fixtures/azure"
closed="https://127.0.0.1:9"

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
wait_line() { # wait_line <extended regex of a whole az line>
  local deadline=$((SECONDS + 20))
  until grep -qE -- "^$1\$" "$calls"; do [ "$SECONDS" -lt "$deadline" ] || fail "no az line like '$1': $(cat "$calls")"; sleep 0.1; done
}
none() { if grep -qE -- "$1" "$calls"; then fail "az got '$1': $(cat "$calls")"; fi; }
locs="(eastus|westeurope|unitedstates)"
keyarg="(--ssh-key-values .+|--generate-ssh-keys)"
# quick <size> <box name> <downs to the preset> <a size FIND hides>: FIND the size in the
# market, quick rent it.
quick() {
  keys o
  wait_for "MARKET"
  wait_for "$1" 30
  wait_for "$4" 30
  keys /
  tmux -L "$sock" send-keys -t main -l -- "$1"
  wait_gone "$4" 10
  keys BTab BTab Enter
  wait_for "RENT $1 from azure" 10
  keys BSpace BSpace BSpace BSpace BSpace BSpace
  tmux -L "$sock" send-keys -t main -l -- "$2"
  sleep 1  # the image list
  keys Tab Tab Enter
  for ((i = 0; i < $3; i++)); do keys Down; done
  keys Enter Tab Enter
}

# 1. Quick rent of Standard_B2s with XFCE + VNC: the group with its mark, the create line,
#    port 5901 at the top priority (5901 + 1000 would be refused), the box running.
run quick
through_console "Boxes: 2"
keys o
wait_for "MARKET"
wait_for "Standard_B2s" 30
grep -qE 'Standard_B2s.*--' <<<"$(screen)" || fail "no unpriced Azure row"
keys Escape
wait_for "Boxes: 2" 10
quick Standard_B2s qr-box 2 Standard_D4s_v3
wait_line "group exists --name rg-qr-box"
wait_line "group create --name rg-qr-box --location $locs --tags ManagedBy=TARNWIG -o json"
wait_line "vm create --resource-group rg-qr-box --name qr-box --image [^ ]+ --size Standard_B2s --location $locs --admin-username azureuser --public-ip-address-allocation static --public-ip-sku Standard --output json $keyarg --custom-data /[^ ]*tarnwig-init-[^ ]+\.sh"
wait_line "vm open-port --resource-group rg-qr-box --name qr-box --port 5901 --priority 4096"
deadline=$((SECONDS + 15))
until grep -qE 'qr-box[^a-z0-9-].*azure.*running' <<<"$(screen)"; do [ "$SECONDS" -lt "$deadline" ] || fail "qr-box not running"; sleep 0.1; done
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 2. The user's own group "rg-prod" is never taken: refused before anything is made.
run refusal
through_console "Boxes: 2"
quick Standard_B2s prod 0 Standard_D4s_v3
wait_for "resource group rg-prod already exists and was not created by tarnwig; choose another box name" 20
wait_line "group show --name rg-prod --query tags -o json"
none "^(group create|vm create)"
keys Enter
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 3. A generation-1 size with a generation-2 image: the refusal, no group touched (the box
# list only reads the groups).
run gen2
through_console "Boxes: 2"
quick Standard_A1_v2 old-box 0 Standard_D4s_v3
wait_for "does not support Hypervisor Generation 2" 20
none "^group (exists|show|create|delete)"
keys Enter
keys q
wait_for "PROGRAM-ENDED status=0" 10

# 4. The wizard on Azure (preselected) with Node.js: ports 3000 and 8080 at 4000 and 4096.
run wizard
through_console "Boxes: 2"
keys r
wait_for "RENT-A-BOX" 10
keys BSpace BSpace BSpace BSpace BSpace BSpace
tmux -L "$sock" send-keys -t main -l -- "wz-box"
# The lists fill in the background, and a choice can set them filtering again: the form
# is sent once no list has said "Loading..." or "Filtering..." for a whole second.
lists_settled() {
  local deadline=$((SECONDS + 20)) quiet=0
  while [ "$quiet" -lt 10 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "wizard lists never filled"
    if screen | grep -qE "Loading\.\.\.|Filtering\.\.\."; then quiet=0; else quiet=$((quiet + 1)); fi
    sleep 0.1
  done
}
lists_settled
keys Tab Tab Tab Tab Tab Enter Down Down Down Down Enter
lists_settled
keys Tab Enter
wait_line "group create --name rg-wz-box --location $locs --tags ManagedBy=TARNWIG -o json"
wait_line "vm create --resource-group rg-wz-box --name wz-box --image [^ ]+ --size [A-Za-z0-9_]+ --location $locs --admin-username azureuser --public-ip-address-allocation static --public-ip-sku Standard --output json $keyarg --custom-data /[^ ]*tarnwig-init-[^ ]+\.sh"
wait_line "vm open-port --resource-group rg-wz-box --name wz-box --port 3000 --priority 4000"
wait_line "vm open-port --resource-group rg-wz-box --name wz-box --port 8080 --priority 4096"
wait_for "Boxes: 3" 20
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
