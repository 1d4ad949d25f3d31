# OpenSSL's DES as the oracle of the multi-block paths and of the store
# files written and read on each of them.
find_package(OpenSSL)
if(TARGET t_store_des_core_test AND TARGET OpenSSL::Crypto)
  target_link_libraries(t_store_des_core_test PRIVATE OpenSSL::Crypto)
endif()
