# The TLS tests of the receive and send calls also run the rivezode command.
foreach(t t_interface_tls_peer_test t_interface_tls_send_peer_test)
  if(TARGET ${t} AND TARGET rivezode_cli)
    add_dependencies(${t} rivezode_cli)
  endif()
endforeach()
