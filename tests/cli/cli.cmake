# Every test of the command runs the rivezode program itself: each is built
# after it and told where it is.
file(GLOB rz_cli_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(src ${rz_cli_tests})
  get_filename_component(stem ${src} NAME_WE)
  if(TARGET t_cli_${stem} AND TARGET rivezode_cli)
    add_dependencies(t_cli_${stem} rivezode_cli)
    target_compile_definitions(t_cli_${stem} PRIVATE RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
  endif()
endforeach()
