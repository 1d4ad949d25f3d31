# The forwarding plug-in of t_incoming_delivery_plugin_test: varivada.so in
# a folder of its own, found through the test's run path when the test
# binds the plug-in.
if(TARGET t_incoming_delivery_plugin_test)
  set(rz_delivery_plugin_dir ${CMAKE_CURRENT_BINARY_DIR}/delivery_plugin)
  add_library(rz_delivery_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/delivery_plugin_lib.c)
  set_target_properties(rz_delivery_plugin PROPERTIES PREFIX "" OUTPUT_NAME varivada
    LIBRARY_OUTPUT_DIRECTORY ${rz_delivery_plugin_dir})
  add_dependencies(t_incoming_delivery_plugin_test rz_delivery_plugin)
  set_target_properties(t_incoming_delivery_plugin_test PROPERTIES BUILD_RPATH ${rz_delivery_plugin_dir})
endif()
