# The shared library's interface: a C host that uses only rivezode.h and
# librivezode.so, and a check that the dynamic symbol table holds exactly
# the entry points.  Included into the test build; the same file run with
# "cmake -P" performs the symbol check.
set(rz_entry_points
  WEP RiveZodePOP3ReceiveMessages RiveZodeSendQueuedDirectInternetMessagesForUser
  RiveZodePOP3NewMessages WSAvailable InitSocksUse RiveZodePOP3GetListOfMessages
  RiveZodePOP3FreeListOfMessages RiveZodePOP3GetOrEraseMessages RiveZodeSetDaysToLive
  RiveZodeInterruption RiveZodeResetInterruption RiveZodePOP3SetMessageSizeLimit
  RiveZodePOP3ReceiveMessages1)

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DNM=... -DLIBRARY=... -P abi.cmake
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  # What the linker itself may define in any shared object.
  set(allowed _init _fini _edata _end __bss_start)
  string(REPLACE "\n" ";" lines "${listing}")
  set(found "")
  set(bad "")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
      set(kind ${CMAKE_MATCH_1})
      set(name ${CMAKE_MATCH_2})
      list(FIND rz_entry_points ${name} at)
      list(FIND allowed ${name} ok)
      if(NOT at EQUAL -1 AND kind STREQUAL "T")
        list(APPEND found ${name})
      elseif(ok EQUAL -1 AND NOT kind STREQUAL "A")
        list(APPEND bad "${kind} ${name}")
      endif()
    endif()
  endforeach()
  set(missing "")
  foreach(name ${rz_entry_points})
    list(FIND found ${name} at)
    if(at EQUAL -1)
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing OR bad)
    message(FATAL_ERROR "exported symbols wrong.\n missing entry points: ${missing}\n not ours to export: ${bad}")
  endif()
  list(LENGTH found n)
  message(STATUS "librivezode exports exactly its ${n} entry points")
  return()
endif()

if(TARGET rivezode)
  add_executable(t_interface_abi_probe ${CMAKE_CURRENT_LIST_DIR}/abi_probe.c)
  target_include_directories(t_interface_abi_probe PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(t_interface_abi_probe PRIVATE rivezode)
  set_target_properties(t_interface_abi_probe PROPERTIES C_STANDARD 11)
  # The probe's post office is written by the core's own configuration
  # writer; the probe itself sees only the shared library.
  add_executable(t_interface_probe_post_office ${CMAKE_CURRENT_LIST_DIR}/probe_post_office.cpp)
  target_link_libraries(t_interface_probe_post_office PRIVATE rivezode_core)
  set(rz_probe_po ${CMAKE_CURRENT_BINARY_DIR}/interface/probe_po)
  add_test(NAME interface.abi_probe_post_office
    COMMAND t_interface_probe_post_office ${rz_probe_po})
  set_tests_properties(interface.abi_probe_post_office PROPERTIES
    LABELS unit FIXTURES_SETUP rz_probe_po)
  add_test(NAME interface.abi_probe COMMAND t_interface_abi_probe ${rz_probe_po})
  set_tests_properties(interface.abi_probe PROPERTIES LABELS unit FIXTURES_REQUIRED rz_probe_po)
  # No test leaves a file behind: the probe's post office goes after the probe.
  add_test(NAME interface.abi_probe_post_office_removed COMMAND ${CMAKE_COMMAND} -E rm -rf ${rz_probe_po})
  set_tests_properties(interface.abi_probe_post_office_removed PROPERTIES LABELS unit FIXTURES_CLEANUP rz_probe_po)

  if(CMAKE_NM)
    set(rz_nm ${CMAKE_NM})
  else()
    find_program(rz_nm nm)
  endif()
  add_test(NAME interface.exported_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${rz_nm} -DLIBRARY=$<TARGET_FILE:rivezode>
            -P ${CMAKE_CURRENT_LIST_DIR}/abi.cmake)
  set_tests_properties(interface.exported_symbols PROPERTIES LABELS unit)
endif()

# Loading and unloading the shared library many times in one process.
if(TARGET rivezode)
  add_executable(t_interface_abi_reload ${CMAKE_CURRENT_LIST_DIR}/abi_reload.c)
  target_include_directories(t_interface_abi_reload PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(t_interface_abi_reload PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(t_interface_abi_reload PROPERTIES C_STANDARD 11)
  add_dependencies(t_interface_abi_reload rivezode)
  add_test(NAME interface.abi_reload COMMAND t_interface_abi_reload $<TARGET_FILE:rivezode>)
  set_tests_properties(interface.abi_reload PROPERTIES LABELS unit)
endif()

# A process that exits with a connection open: the unload runs after the
# static objects are destroyed.  The platform layer is compiled into the probe
# with the address sanitizer when the compiler offers it (its objects take
# the place of the platform library's), so a use of a destroyed object fails.
add_executable(t_interface_abi_exit_probe ${CMAKE_CURRENT_LIST_DIR}/abi_exit_probe.cpp)
target_link_libraries(t_interface_abi_exit_probe PRIVATE rivezode_core)
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=address)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=address)
check_cxx_source_compiles("int main() { return 0; }" RZ_HAVE_ASAN)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(RZ_HAVE_ASAN)
  file(GLOB rz_probe_platform_src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
  target_sources(t_interface_abi_exit_probe PRIVATE ${rz_probe_platform_src})
  target_compile_options(t_interface_abi_exit_probe PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(t_interface_abi_exit_probe PRIVATE -fsanitize=address)
endif()
add_test(NAME interface.abi_exit_with_connection COMMAND t_interface_abi_exit_probe)
set_tests_properties(interface.abi_exit_with_connection PROPERTIES LABELS unit
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
