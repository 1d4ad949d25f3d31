# RivezodePackaging.cmake - the Debian packages, made by CPack from the
# install components (see RivezodeInstall.cmake):
#   librivezode1     the shared library (shlibs file and ldconfig trigger)
#   librivezode-dev  header, pkg-config and CMake files; needs librivezode1
#   rivezode         the command, man pages, systemd units, completion
# Dependencies on system libraries come from dpkg-shlibdeps, except libssl3
# and libcurl4: the library and the command load libssl when the first TLS
# session starts (src/net/openssl_library.h) and libcurl when the built-in
# OAuth2 login must fetch a token (src/net/http_client.h) instead of linking
# them, so dpkg-shlibdeps does not see them and both packages name them.  Build them with
# packaging/build-debs.sh (a build configured for the prefix /usr).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rivezode)
set(CPACK_PACKAGE_VENDOR "rivezode")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev cli)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "rivezode maintainers <rivezode@lists.example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(rz_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(rz_deb_loaded "libssl3 (>= 3.0.0), libcurl4 (>= 7.74.0)")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME librivezode1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "${rz_deb_loaded}")
# ldconfig runs from the trigger, not from maintainer scripts.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/lib/triggers
  ${CMAKE_SOURCE_DIR}/packaging/lib/postinst
  ${CMAKE_SOURCE_DIR}/packaging/lib/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIB_DESCRIPTION "Internet mail gateway library of a LAN post office
librivezode connects a post office kept on shared folders to the Internet:
it fetches mail from POP3 accounts, converts each message from RFC 822/MIME
into the post office's store files, delivers it into the recipients'
mailboxes, and sends the users' outgoing queue to an SMTP server.

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME librivezode-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "librivezode1 (= ${rz_deb_version})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Internet mail gateway library of a LAN post office (development files)
librivezode connects a post office kept on shared folders to the Internet
(POP3, SMTP, MIME).

This package holds the header rivezode.h, the pkg-config file and the
CMake package (find_package(rivezode), target rivezode::rivezode).")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME rivezode)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION mail)
# The command links the core statically (it uses operations the library
# does not export), so a mended librivezode1 alone would not mend it: the
# two are always installed and upgraded together, at exactly one version.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "librivezode1 (= ${rz_deb_version}), ${rz_deb_loaded}")
set(CPACK_DEBIAN_CLI_DESCRIPTION "Internet mail gateway of a LAN post office (command)
The rivezode command fetches POP3 mail into a post office kept on shared
folders, delivers it into the mailboxes, and sends the outgoing queue by
SMTP; it also creates and inspects post offices.

With the accounts of /etc/rivezode/rivezode.conf, 'rivezode run' does all
of it at once, and the rivezode.timer systemd unit runs it every five
minutes as the system user rivezode.")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every package carries its copyright and changelog in /usr/share/doc.
find_program(RZ_GZIP_DOC gzip)
foreach(component lib dev cli)
  string(TOUPPER ${component} upper)
  set(pkg ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(RZ_GZIP_DOC)
    set(log ${CMAKE_BINARY_DIR}/packaging/${pkg}/changelog.Debian)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${log} @ONLY)
    execute_process(COMMAND ${RZ_GZIP_DOC} -9nf ${log})
    install(FILES ${log}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

include(CPack)
