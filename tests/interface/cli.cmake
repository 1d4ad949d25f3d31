# The command-line tests run the rivezode program itself: they are built
# after it and told where it is.
foreach(t t_interface_cli_test t_interface_cli_peer_test t_interface_cli_mailbox_test
          t_interface_cli_queue_test t_interface_cli_queue_peer_test)
  if(TARGET ${t} AND TARGET rivezode_cli)
    add_dependencies(${t} rivezode_cli)
    target_compile_definitions(${t} PRIVATE RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
  endif()
endforeach()
