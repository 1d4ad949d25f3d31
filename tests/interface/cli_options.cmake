# The command-line tests of every command's options run the rivezode
# program itself.
if(TARGET t_interface_cli_options_test AND TARGET rivezode_cli)
  add_dependencies(t_interface_cli_options_test rivezode_cli)
  target_compile_definitions(t_interface_cli_options_test PRIVATE
    RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
