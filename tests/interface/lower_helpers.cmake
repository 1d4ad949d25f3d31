# The tests of the receive driver and of the entry points use the POP3
# tests' fixture and shared Dovecot, and the send tests the outgoing tests'
# fixture and smtp-sink.
foreach(stem receive_test receive_peer_test receive_interruption_test receive_crash_slow_test
             box_flush_order_peer_test shared_identity_peer_test tls_peer_test sasl_peer_test
             public_api_peer_test)
  rz_use_helpers(t_interface_${stem} pop3/pop3_helpers)
endforeach()
foreach(stem send_entry_peer_test tls_send_peer_test postfix_tls_send_peer_test postfix_oauth2_send_peer_test)
  rz_use_helpers(t_interface_${stem} outgoing/outgoing_helpers)
endforeach()

# The public interface test reaches the module only through the shared
# library: it comes first on the link line, so that the entry points are
# the library's and none is taken from the static core, which the test's
# fixtures use for their own setup.
if(TARGET t_interface_public_api_peer_test AND TARGET rivezode)
  get_target_property(rz_public_api_libs t_interface_public_api_peer_test LINK_LIBRARIES)
  set_property(TARGET t_interface_public_api_peer_test PROPERTY LINK_LIBRARIES rivezode ${rz_public_api_libs})
endif()
