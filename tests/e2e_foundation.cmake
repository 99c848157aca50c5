tarnwig_e2e(foundation ${CMAKE_CURRENT_LIST_DIR}/e2e_foundation.sh)
