# The box-file flush and crash tests run the receive driver of the whole module.
foreach(t t_pop3_box_flush_order_peer_test t_pop3_receive_crash_slow_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE rivezode_core)
  endif()
endforeach()
