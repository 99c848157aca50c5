# The market on a real terminal (tmux) with the fake hcloud, also when its first fetch fails.
tarnwig_e2e(market ${CMAKE_CURRENT_LIST_DIR}/market/market_e2e.sh)
tarnwig_e2e(market_fail ${CMAKE_CURRENT_LIST_DIR}/market/market_fail_e2e.sh)
tarnwig_e2e(market_gcp ${CMAKE_CURRENT_LIST_DIR}/market/gcp_market_e2e.sh)
