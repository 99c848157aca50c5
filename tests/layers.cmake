# The package layering check against planted violations in a copy of the tree.
tarnwig_e2e(layers ${CMAKE_CURRENT_LIST_DIR}/layers/check_layers_e2e.sh)
