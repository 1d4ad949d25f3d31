# The TLS tests run the receive driver of the whole module.
if(TARGET t_pop3_tls_peer_test)
  target_link_libraries(t_pop3_tls_peer_test PRIVATE rivezode_core)
endif()
# It also runs the rivezode command.
if(TARGET t_pop3_tls_peer_test AND TARGET rivezode_cli)
  add_dependencies(t_pop3_tls_peer_test rivezode_cli)
endif()

# The SASL logins go through the receive call as the TLS ones do.
if(TARGET t_pop3_sasl_peer_test)
  target_link_libraries(t_pop3_sasl_peer_test PRIVATE rivezode_core)
endif()
