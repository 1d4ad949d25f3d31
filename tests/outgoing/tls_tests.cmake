# The TLS send tests call the exported send function (interface area).
if(TARGET t_outgoing_tls_send_peer_test)
  target_link_libraries(t_outgoing_tls_send_peer_test PRIVATE rz_interface rivezode_core)
endif()
# It also runs the rivezode command.
if(TARGET t_outgoing_tls_send_peer_test AND TARGET rivezode_cli)
  add_dependencies(t_outgoing_tls_send_peer_test rivezode_cli)
endif()
