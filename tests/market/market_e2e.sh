#!/usr/bin/env bash
# The market with the fake hcloud: "o" opens it, the fixture's offers show with their
# areas and prices, FIND narrows them, "s" sorts, Esc goes back to the dashboard.
set -euo pipefail
source "$TARNWIG_SOURCE_DIR/tests/ui/lib.sh"

use_fake hcloud
home="$work/market"
mkdir -p "$home/hcloud-state"
settings "$home" dark
start "$home" FAKE_HCLOUD_FIXTURES="$TARNWIG_SOURCE_DIR/tests/fixtures/hetzner" \
  FAKE_HCLOUD_STATE="$home/hcloud-state" FAKE_HCLOUD_LOG="$home/hcloud.log"
through_console "Boxes: 3"

keys o
wait_for "sort=PRICE↑" 15
wait_for "cpx31" 30
wait_for "Data current as of" 30
# order <sku>...: the rows show these SKUs in this order and no other row.
order() {
  local got
  got="$(screen | grep -oE '│(cax11|cx22|cpx31|ccx13) *│' | tr -d '│ ' | tr '\n' ' ')"
  [ "$got" = "$* " ] || fail "rows '$got', want '$*'"
}
out="$(screen)"
for row in 'Amsterdam \(fsn1\)│hetzner│cax11│2v arm│4\.0│\$0\.006│' \
           'Amsterdam \(fsn1\)│hetzner│cx22 │2v x86│4\.0│\$0\.006│' \
           'Stockholm \(hel1\)│hetzner│cpx31│4v x86│8\.0│\$0\.025│' \
           'Amsterdam \(fsn1\)│hetzner│ccx13│2v x86│8\.0│ *-- *│ *dedicated'; do
  grep -qE -- "$row" <<<"$out" || fail "no row like '$row'"
done
# By price, the unpriced offer last.
order cax11 cx22 cpx31 ccx13

# FIND narrows to what the text matches (SKU or area), then gives everything back.
keys /
tmux -L "$sock" send-keys -t main -l -- "stockholm"
wait_gone "cax11" 10
order cpx31
for _ in 1 2 3 4 5 6 7 8 9; do keys BSpace; done
wait_for "cax11" 10
order cax11 cx22 cpx31 ccx13

# Back to the table, "s": the next key (PERF), dedicated before shared.
keys BTab BTab
keys s
wait_for "sort=PERF↑" 10
wait_for "PERF ↑" 10
order ccx13 cax11 cx22 cpx31

keys Escape
wait_for "Boxes: 3" 10
wait_gone "sort=PERF" 10
keys q
wait_for "PROGRAM-ENDED status=0" 10
echo PASS
