# The interruption test runs the receive driver of the whole module.
if(TARGET t_pop3_receive_interruption_test)
  target_link_libraries(t_pop3_receive_interruption_test PRIVATE rivezode_core)
endif()
