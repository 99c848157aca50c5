# The terminal UI on a real terminal (tmux): theme choice, the Hetzner road with the fake hcloud,
# a hung hcloud, hung and slow sign-in checks, a box with a very long name, the AWS, Azure,
# GCP and Vultr roads with their fake tools, a cloud that answers late, tools asking on their
# terminals at start-up, ending signals at the console start-up and in the UI, no
# terminal to start on, and keys typed ahead of a question or pasted.
tarnwig_e2e(ui_theme ${CMAKE_CURRENT_LIST_DIR}/ui/theme_e2e.sh)
tarnwig_e2e(ui_hetzner ${CMAKE_CURRENT_LIST_DIR}/ui/hetzner_e2e.sh)
tarnwig_e2e(ui_hetzner_hang ${CMAKE_CURRENT_LIST_DIR}/ui/hetzner_hang_e2e.sh)
tarnwig_e2e(ui_long_name ${CMAKE_CURRENT_LIST_DIR}/ui/long_name_e2e.sh)
tarnwig_e2e(ui_signin_hang ${CMAKE_CURRENT_LIST_DIR}/ui/signin_hang_e2e.sh)
tarnwig_e2e(ui_signin_slow ${CMAKE_CURRENT_LIST_DIR}/ui/signin_slow_e2e.sh)
tarnwig_e2e(ui_aws ${CMAKE_CURRENT_LIST_DIR}/ui/aws_e2e.sh)
tarnwig_e2e(ui_azure ${CMAKE_CURRENT_LIST_DIR}/ui/azure_e2e.sh)
tarnwig_e2e(ui_gcp ${CMAKE_CURRENT_LIST_DIR}/ui/gcp_e2e.sh)
tarnwig_e2e(ui_vultr ${CMAKE_CURRENT_LIST_DIR}/ui/vultr_e2e.sh)
tarnwig_e2e(ui_child_runs ${CMAKE_CURRENT_LIST_DIR}/ui/child_runs_e2e.sh)
tarnwig_e2e(ui_late_answers ${CMAKE_CURRENT_LIST_DIR}/ui/late_answers_e2e.sh)
tarnwig_e2e(ui_console_prompts ${CMAKE_CURRENT_LIST_DIR}/ui/console_prompts_e2e.sh)
tarnwig_e2e(ui_console_stops ${CMAKE_CURRENT_LIST_DIR}/ui/console_stops_e2e.sh)
tarnwig_e2e(ui_ending_signals ${CMAKE_CURRENT_LIST_DIR}/ui/ending_signals_e2e.sh)
tarnwig_e2e(ui_no_terminal ${CMAKE_CURRENT_LIST_DIR}/ui/no_terminal_e2e.sh)
tarnwig_e2e(ui_typed_ahead ${CMAKE_CURRENT_LIST_DIR}/ui/typed_ahead_e2e.sh)
