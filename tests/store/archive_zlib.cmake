# zlib's crc32 is the independent check of the archive records' CRC-32.
find_package(ZLIB)
if(TARGET t_store_archive_test AND ZLIB_FOUND)
  target_link_libraries(t_store_archive_test PRIVATE ZLIB::ZLIB)
endif()

