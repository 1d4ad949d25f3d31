# Libraries that the run-time binding test loads.
foreach(sample dynlib_sample dynlib_unresolved)
  add_library(rz_test_${sample} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/platform/${sample}.c)
  set_target_properties(rz_test_${sample} PROPERTIES PREFIX "" OUTPUT_NAME rz_${sample}
    C_VISIBILITY_PRESET default
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/platform_libraries)
  if(TARGET t_platform_dynlib_test)
    add_dependencies(t_platform_dynlib_test rz_test_${sample})
  endif()
endforeach()
if(TARGET t_platform_dynlib_test)
  target_compile_definitions(t_platform_dynlib_test PRIVATE
    RZ_TEST_LIBRARY_DIR="${CMAKE_CURRENT_BINARY_DIR}/platform_libraries/")
endif()
