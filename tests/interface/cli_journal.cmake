# The journal priority tests run the rivezode program itself.
if(TARGET t_interface_cli_journal_peer_test AND TARGET rivezode_cli)
  add_dependencies(t_interface_cli_journal_peer_test rivezode_cli)
  target_compile_definitions(t_interface_cli_journal_peer_test PRIVATE
    RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
