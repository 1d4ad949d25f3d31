# The interruption test also runs the rivezode command: built after it and
# told where it is.
if(TARGET t_interface_receive_interruption_peer_test AND TARGET rivezode_cli)
  add_dependencies(t_interface_receive_interruption_peer_test rivezode_cli)
  target_compile_definitions(t_interface_receive_interruption_peer_test PRIVATE
    RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
