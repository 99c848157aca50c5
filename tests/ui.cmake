# The terminal UI on a real terminal (tmux): theme choice, the Hetzner road with the fake hcloud,
# and a hung hcloud.
tarnwig_e2e(ui_theme ${CMAKE_CURRENT_LIST_DIR}/ui/theme_e2e.sh)
tarnwig_e2e(ui_hetzner ${CMAKE_CURRENT_LIST_DIR}/ui/hetzner_e2e.sh)
tarnwig_e2e(ui_aws ${CMAKE_CURRENT_LIST_DIR}/ui/aws_e2e.sh)
tarnwig_e2e(ui_hetzner_hang ${CMAKE_CURRENT_LIST_DIR}/ui/hetzner_hang_e2e.sh)
