# Renting on a real terminal (tmux): quick rent and the wizard with each fake provider tool,
# and the rows of boxes being created or acted on.
tarnwig_e2e(rent_quick ${CMAKE_CURRENT_LIST_DIR}/rent/quick_e2e.sh)
tarnwig_e2e(rent_wizard ${CMAKE_CURRENT_LIST_DIR}/rent/wizard_e2e.sh)
tarnwig_e2e(rent_aws_quick ${CMAKE_CURRENT_LIST_DIR}/rent/aws_quick_e2e.sh)
tarnwig_e2e(rent_azure ${CMAKE_CURRENT_LIST_DIR}/rent/azure_e2e.sh)
tarnwig_e2e(rent_gcp_quick ${CMAKE_CURRENT_LIST_DIR}/rent/gcp_quick_e2e.sh)
tarnwig_e2e(rent_gcp_wizard ${CMAKE_CURRENT_LIST_DIR}/rent/gcp_wizard_e2e.sh)
tarnwig_e2e(rent_vultr_quick ${CMAKE_CURRENT_LIST_DIR}/rent/vultr_quick_e2e.sh)
tarnwig_e2e(rent_vultr_wizard ${CMAKE_CURRENT_LIST_DIR}/rent/vultr_wizard_e2e.sh)
tarnwig_e2e(rent_transition ${CMAKE_CURRENT_LIST_DIR}/rent/transition_e2e.sh)
