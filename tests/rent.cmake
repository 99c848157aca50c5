# Renting on a real terminal (tmux) with the fake hcloud.
tarnwig_e2e(rent_quick ${CMAKE_CURRENT_LIST_DIR}/rent/quick_e2e.sh)
# The wizard road (rent/wizard_e2e.sh) joins once the dashboard's Rent action opens the wizard.
