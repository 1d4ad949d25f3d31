# The Postfix TLS send test calls the exported send function (interface area).
if(TARGET t_outgoing_postfix_tls_send_peer_test)
  target_link_libraries(t_outgoing_postfix_tls_send_peer_test PRIVATE rz_interface rivezode_core)
endif()
if(TARGET t_outgoing_postfix_oauth2_send_peer_test)
  target_link_libraries(t_outgoing_postfix_oauth2_send_peer_test PRIVATE rz_interface rivezode_core)
endif()
