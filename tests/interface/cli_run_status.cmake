# The tests of run's summaries, status.json, "rivezode status" and the
# metrics file run the rivezode program itself.
foreach(t t_interface_cli_run_status_peer_test t_interface_cli_run_status_test)
  if(TARGET ${t} AND TARGET rivezode_cli)
    add_dependencies(${t} rivezode_cli)
    target_compile_definitions(${t} PRIVATE RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
  endif()
endforeach()
