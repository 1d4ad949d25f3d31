# The test of "rivezode run --jobs" runs the rivezode program itself.
if(TARGET t_interface_cli_run_jobs_peer_test AND TARGET rivezode_cli)
  add_dependencies(t_interface_cli_run_jobs_peer_test rivezode_cli)
  target_compile_definitions(t_interface_cli_run_jobs_peer_test PRIVATE
    RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
