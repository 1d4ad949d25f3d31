# The queue tests of what goes on the wire run the rivezode program too.
if(TARGET t_interface_cli_queue_wire_test AND TARGET rivezode_cli)
  add_dependencies(t_interface_cli_queue_wire_test rivezode_cli)
  target_compile_definitions(t_interface_cli_queue_wire_test PRIVATE RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
