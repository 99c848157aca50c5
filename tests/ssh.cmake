tarnwig_e2e(ssh ${CMAKE_CURRENT_LIST_DIR}/ssh/ssh_e2e.sh)
