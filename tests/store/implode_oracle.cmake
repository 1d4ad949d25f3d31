# StormLib's raw PKWARE implode/explode serve as the independent oracle of the
# implode encoder and the explode decoder.
find_library(RZ_STORM_LIBRARY NAMES storm)
foreach(t t_store_implode_test t_store_explode_test t_store_implode_slow_test)
  if(TARGET ${t})
    if(RZ_STORM_LIBRARY)
      target_sources(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/implode_oracle.cpp)
      target_link_libraries(${t} PRIVATE ${RZ_STORM_LIBRARY})
    else()
      message(WARNING "StormLib not found: ${t} cannot check against it")
    endif()
  endif()
endforeach()
