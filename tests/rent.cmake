# Renting on a real terminal (tmux) with the fake hcloud.
tarnwig_e2e(rent_quick ${CMAKE_CURRENT_LIST_DIR}/rent/quick_e2e.sh)
tarnwig_e2e(rent_wizard ${CMAKE_CURRENT_LIST_DIR}/rent/wizard_e2e.sh)
tarnwig_e2e(rent_aws_quick ${CMAKE_CURRENT_LIST_DIR}/rent/aws_quick_e2e.sh)
