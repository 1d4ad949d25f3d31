# zlib's crc32 is the independent check of the archive records' CRC-32.
find_package(ZLIB)
if(TARGET t_store_archive_test AND ZLIB_FOUND)
  target_link_libraries(t_store_archive_test PRIVATE ZLIB::ZLIB)
endif()

# The command-line test runs the rivezode binary.
if(TARGET t_store_archive_cli_test AND TARGET rivezode_cli)
  add_dependencies(t_store_archive_cli_test rivezode_cli)
  target_compile_definitions(t_store_archive_cli_test PRIVATE RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
