# The send entry point's test calls the exported function, which lives in
# the interface area above the outgoing code.
target_link_libraries(t_outgoing_send_entry_peer_test PRIVATE rz_interface rivezode_core)
