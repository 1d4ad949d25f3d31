# The forwarding plug-in of t_incoming_delivery_plugin_test: varivada.so in
# a folder of its own.  The test binds it by its path first (its soname is
# "varivada.so", so the module's own lookup by that name then finds it even
# where a dlopen wrapper hides the program's run path); the run path serves
# a plain lookup.
if(TARGET t_incoming_delivery_plugin_test)
  set(rz_delivery_plugin_dir ${CMAKE_CURRENT_BINARY_DIR}/delivery_plugin)
  add_library(rz_delivery_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/delivery_plugin_lib.c)
  set_target_properties(rz_delivery_plugin PROPERTIES PREFIX "" OUTPUT_NAME varivada
    LIBRARY_OUTPUT_DIRECTORY ${rz_delivery_plugin_dir})
  target_link_options(rz_delivery_plugin PRIVATE -Wl,-soname,varivada.so)
  add_dependencies(t_incoming_delivery_plugin_test rz_delivery_plugin)
  set_target_properties(t_incoming_delivery_plugin_test PROPERTIES BUILD_RPATH ${rz_delivery_plugin_dir})
  target_compile_definitions(t_incoming_delivery_plugin_test PRIVATE
    RZ_DELIVERY_PLUGIN="${rz_delivery_plugin_dir}/varivada.so")
endif()
