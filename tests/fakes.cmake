# The fake provider tools refuse what the real ones refuse.
tarnwig_e2e(fake_vultr ${CMAKE_CURRENT_LIST_DIR}/fakes/vultr-cli_test.sh)
