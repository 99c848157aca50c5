# The market on a real terminal (tmux) with the fake hcloud.
tarnwig_e2e(market ${CMAKE_CURRENT_LIST_DIR}/market/market_e2e.sh)
tarnwig_e2e(market_gcp ${CMAKE_CURRENT_LIST_DIR}/market/gcp_market_e2e.sh)
