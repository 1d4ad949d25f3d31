# Forwarding plug-ins for t_store_forward_plugin_test: a complete one as
# varivada.so and as libvarivada.so, and one without DoneMx1, each in its
# own folder (the test puts the folder on LD_LIBRARY_PATH of a child).
set(rz_plugin_src ${CMAKE_CURRENT_LIST_DIR}/forward_plugin_lib.c)
set(rz_plugin_root ${CMAKE_CURRENT_BINARY_DIR}/forward_plugins)
foreach(variant full lib incomplete)
  add_library(rz_test_plugin_${variant} MODULE ${rz_plugin_src})
  set(name varivada)
  if(variant STREQUAL "lib")
    set(name libvarivada)
  endif()
  set_target_properties(rz_test_plugin_${variant} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${rz_plugin_root}/${variant})
  if(variant STREQUAL "incomplete")
    target_compile_definitions(rz_test_plugin_${variant} PRIVATE RZ_PLUGIN_INCOMPLETE)
  endif()
endforeach()
file(MAKE_DIRECTORY ${rz_plugin_root}/none)
if(TARGET t_store_forward_plugin_test)
  add_dependencies(t_store_forward_plugin_test rz_test_plugin_full rz_test_plugin_lib rz_test_plugin_incomplete)
  target_compile_definitions(t_store_forward_plugin_test PRIVATE RZ_PLUGIN_ROOT="${rz_plugin_root}")
endif()
