# A libssl.so.3 without OpenSSL's functions, in a folder on the run path of
# the test of a TLS start whose library is unusable (the run path comes
# before the system folders when the module loads libssl by its soname).
if(TARGET t_net_openssl_unusable_test)
  add_library(rz_test_fake_libssl SHARED ${CMAKE_CURRENT_SOURCE_DIR}/net/fake_libssl.c)
  set_target_properties(rz_test_fake_libssl PROPERTIES OUTPUT_NAME ssl SUFFIX .so.3 NO_SONAME ON
    C_VISIBILITY_PRESET default
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_openssl)
  add_dependencies(t_net_openssl_unusable_test rz_test_fake_libssl)
  set_property(TARGET t_net_openssl_unusable_test APPEND PROPERTY
    BUILD_RPATH ${CMAKE_CURRENT_BINARY_DIR}/fake_openssl)
endif()
