# Tests of what is installed: a DESTDIR install built against by a program
# outside the tree (pkg-config and find_package), the Debian packages
# (built once as a fixture, checked, lintian, removed), the systemd units
# and the man pages.  Exit status 77 marks a test skipped for a missing tool.
set(rz_install_tests ${CMAKE_CURRENT_LIST_DIR})
if(TARGET rivezode_cli)
  add_test(NAME install_consumer
    COMMAND ${rz_install_tests}/install_consumer.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_consumer PROPERTIES LABELS slow TIMEOUT 600)

  set(rz_debs ${CMAKE_BINARY_DIR}/debs-test)
  add_test(NAME debs_build COMMAND ${rz_install_tests}/debs.sh build ${rz_debs})
  add_test(NAME debs_check COMMAND ${rz_install_tests}/debs.sh check ${rz_debs})
  add_test(NAME debs_lintian COMMAND ${rz_install_tests}/debs.sh lintian ${rz_debs})
  add_test(NAME debs_clean COMMAND ${rz_install_tests}/debs.sh clean ${rz_debs})
  set_tests_properties(debs_build PROPERTIES FIXTURES_SETUP rz_debs LABELS slow TIMEOUT 2400)
  set_tests_properties(debs_check debs_lintian PROPERTIES FIXTURES_REQUIRED rz_debs LABELS slow
    TIMEOUT 900 SKIP_RETURN_CODE 77)
  set_tests_properties(debs_clean PROPERTIES FIXTURES_CLEANUP rz_debs LABELS slow)

  add_test(NAME units_verify
    COMMAND ${rz_install_tests}/units_verify.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(units_verify PROPERTIES LABELS unit SKIP_RETURN_CODE 77)
  add_test(NAME man_render
    COMMAND ${rz_install_tests}/man_render.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:rivezode_cli>)
  set_tests_properties(man_render PROPERTIES LABELS unit)
endif()
