#!/usr/bin/env bash
# scripts/check-layers on a copy of the tree: the tree as it is passes, and each planted
# violation fails with its own complaint (a screen linking an adapter, a screen including
# an adapter's header, a lower package including a higher one, a lower screen including a
# higher one, a screen or the start-up naming a cloud).
set -euo pipefail
: "${TARNWIG_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp -r "$TARNWIG_SOURCE_DIR/internal" "$TARNWIG_SOURCE_DIR/cmd" "$work/tree/"
  cp "$TARNWIG_SOURCE_DIR/scripts/check-layers" "$work/tree/scripts/"
}
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_complaint <text>: the check fails and says text.
expect_complaint() {
  local out
  if out="$(bash "$work/tree/scripts/check-layers" 2>&1)"; then fail "passed with a planted violation ($1)"; fi
  grep -qF -- "$1" <<<"$out" || fail "no complaint '$1' in: $out"
}

fresh
bash "$work/tree/scripts/check-layers" || fail "the tree as it is does not pass"

# A screen linking an adapter library.
sed -i 's/ tarnwig_cloud_adapters / tarnwig_cloud_adapters tarnwig_cloud_gcp /' "$work/tree/internal/ui/market/CMakeLists.txt"
expect_complaint "ui_market links the adapter cloud_gcp"

# A screen including an adapter's header without linking it.
fresh
sed -i '1a #include "internal/cloud/hetzner/hetzner.hpp"' "$work/tree/internal/ui/rent/rent_rules.cpp"
expect_complaint "internal/ui/rent/rent_rules.cpp: includes internal/cloud/hetzner/hetzner.hpp of cloud_hetzner, which ui_rent does not link"

# A lower screen including a higher one, linked or not.
fresh
sed -i '1a #include "internal/ui/dashboard/box_list.hpp"' "$work/tree/internal/ui/rent/rent_rules.cpp"
expect_complaint "internal/ui/rent/rent_rules.cpp: includes internal/ui/dashboard/box_list.hpp of ui_dashboard, which ui_rent does not link"
sed -i 's/ tarnwig_ui_common / tarnwig_ui_common tarnwig_ui_dashboard /' "$work/tree/internal/ui/rent/CMakeLists.txt"
expect_complaint "internal/ui/rent/rent_rules.cpp: includes internal/ui/dashboard/box_list.hpp of the higher layer ui_dashboard"

# The shared cloud pieces including a screen.
fresh
sed -i '1a #include "internal/ui/common/theme.hpp"' "$work/tree/internal/cloud/args.cpp"
expect_complaint "internal/cloud/args.cpp: includes internal/ui/common/theme.hpp of ui_common"
# A screen or the start-up comparing with a cloud's name.
fresh
sed -i '1a static bool isAWS(const char* c) { return std::string(c) == "aws"; }' "$work/tree/internal/ui/dashboard/box_cells.cpp"
expect_complaint "internal/ui/dashboard/box_cells.cpp: names a cloud outside internal/cloud"
fresh
sed -i '1a static const char* first = tarnwig::models::kCloudAWS;' "$work/tree/internal/startup/providers.cpp"
expect_complaint "internal/startup/providers.cpp: names a cloud outside internal/cloud"
echo PASS
