# OpenSSL's MD5 is the independent oracle of the APOP digest.
find_package(OpenSSL QUIET COMPONENTS Crypto)
if(TARGET t_pop3_md5_test AND TARGET OpenSSL::Crypto)
  target_link_libraries(t_pop3_md5_test PRIVATE OpenSSL::Crypto)
endif()
# zlib's CRC-32 checks the header CRC of message identities.
find_package(ZLIB QUIET)
if(TARGET t_pop3_box_file_test AND TARGET ZLIB::ZLIB)
  target_link_libraries(t_pop3_box_file_test PRIVATE ZLIB::ZLIB)
endif()

# The receive tests run the whole module: the driver and the entry points.
foreach(t t_pop3_receive_peer_test t_pop3_receive_test t_pop3_shared_identity_peer_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE rivezode_core)
  endif()
endforeach()

# The public interface test reaches the module only through the shared library.
if(TARGET t_pop3_public_api_peer_test AND TARGET rivezode)
  target_link_libraries(t_pop3_public_api_peer_test PRIVATE rivezode)
endif()
