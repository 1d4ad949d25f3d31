# RivezodeInstall.cmake - what "cmake --install" puts where (GNUInstallDirs).
#
# Three components, which the Debian packages follow:
#   lib  librivezode.so.1 (and its full version)             -> librivezode1
#   dev  the librivezode.so link, rivezode.h, rivezode.pc,
#        the CMake package (rivezode::rivezode)              -> librivezode-dev
#   cli  the rivezode command, its man pages, the systemd
#        units, the sysusers entry, bash completion          -> rivezode
# The pkg-config file is written when installing, so that it names the
# prefix given to "cmake --install --prefix" rather than the configured one.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# systemd units: Debian 12 keeps them in /lib/systemd/system.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(rz_default_unitdir /lib/systemd/system)
else()
  set(rz_default_unitdir lib/systemd/system)
endif()
set(RIVEZODE_SYSTEMD_UNITDIR ${rz_default_unitdir} CACHE STRING "Where the systemd units go")

target_include_directories(rivezode INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS rivezode EXPORT rivezodeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/rivezode.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT rivezodeTargets NAMESPACE rivezode::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/rivezode COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/rivezodeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/rivezodeConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/rivezode)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/rivezodeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/rivezodeConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/rivezodeConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/rivezode COMPONENT dev)

# rivezode.pc, with the install-time prefix.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(rz_pc_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(rz_pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
install(CODE "
  set(RZ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(RZ_PC_LIBDIR [[${rz_pc_LIBDIR}]])
  set(RZ_PC_INCLUDEDIR [[${rz_pc_INCLUDEDIR}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file([[${CMAKE_SOURCE_DIR}/cmake/rivezode.pc.in]] [[${CMAKE_BINARY_DIR}/cmake/rivezode.pc]] @ONLY)
" COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/cmake/rivezode.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(TARGET rivezode_cli)
  install(TARGETS rivezode_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)

  # Man pages, compressed as Debian wants them.
  find_program(RZ_GZIP gzip)
  foreach(page rivezode.1 rivezode.conf.5)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
    if(RZ_GZIP)
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${RZ_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
        DEPENDS ${CMAKE_SOURCE_DIR}/man/${page} VERBATIM)
      list(APPEND rz_man_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
      install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT cli)
    else()
      install(FILES ${CMAKE_SOURCE_DIR}/man/${page}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT cli)
    endif()
  endforeach()
  if(rz_man_pages)
    add_custom_target(rivezode_man ALL DEPENDS ${rz_man_pages})
  endif()

  # systemd units name the installed command.
  foreach(unit rivezode.service rivezode.timer)
    configure_file(${CMAKE_SOURCE_DIR}/systemd/${unit}.in ${CMAKE_BINARY_DIR}/systemd/${unit} @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/systemd/${unit}
      DESTINATION ${RIVEZODE_SYSTEMD_UNITDIR} COMPONENT cli)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/systemd/rivezode.sysusers
    DESTINATION lib/sysusers.d RENAME rivezode.conf COMPONENT cli)
  install(FILES ${CMAKE_SOURCE_DIR}/completion/rivezode
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/rivezode.conf.example
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME rivezode.conf COMPONENT cli)
endif()
