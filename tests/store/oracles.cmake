# Independent oracles of the store's tests: OpenSSL's DES for the block
# cipher, and the rivezode binary for the administration tool's end-to-end test.
find_package(OpenSSL)
foreach(t t_store_des_test t_store_store_file_test)
  if(TARGET ${t} AND TARGET OpenSSL::Crypto)
    target_link_libraries(${t} PRIVATE OpenSSL::Crypto)
    target_compile_definitions(${t} PRIVATE RZ_HAVE_OPENSSL=1)
  endif()
endforeach()
if(TARGET t_store_po_admin_test AND TARGET rivezode_cli)
  add_dependencies(t_store_po_admin_test rivezode_cli)
  target_compile_definitions(t_store_po_admin_test PRIVATE RZ_CLI_BINARY="$<TARGET_FILE:rivezode_cli>")
endif()
