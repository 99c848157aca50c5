# The console start-up on a real terminal: spinner, install offers, sign-in state.
tarnwig_e2e(startup ${CMAKE_CURRENT_LIST_DIR}/startup/startup_e2e.sh)
