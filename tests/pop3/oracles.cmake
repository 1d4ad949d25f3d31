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
