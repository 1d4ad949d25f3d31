# The tests of an administrator's mistakes run the rivezode program itself.
if(TARGET t_interface_cli_admin_mistakes_test AND TARGET rivezode_cli)
  add_dependencies(t_interface_cli_admin_mistakes_test rivezode_cli)
  target_compile_definitions(t_interface_cli_admin_mistakes_test PRIVATE
    RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
