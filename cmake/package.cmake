# The program's install and the Debian packages made from it by CPack (`cpack` in the build
# folder): larkspan_<version>_amd64.deb, the program with its documentation, and
# larkspan-dev_<version>_amd64.deb, the headers, static library, CMake package and pkg-config
# file that cmake/install.cmake lays out.
set(LARKSPAN_MAINTAINER "LarkSpan developers <dev@larkspan.dev>")

# ---- Files that other build targets generate --------------------------------------------------
# The man pages: every page the man target (cmd/larkspan-man) writes to ${LARKSPAN_MAN_DIR}/man1
# is installed into share/man/man1.
set(LARKSPAN_MAN_DIR ${PROJECT_BINARY_DIR}/man)
install(DIRECTORY ${LARKSPAN_MAN_DIR}/man1/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT program OPTIONAL FILES_MATCHING PATTERN "*.1")
# The build keeps the pages plain (man -l reads them there); installed, they are compressed
# without a name or time inside, as Debian wants them.
install(CODE "
  file(GLOB pages \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/*.1\")
  foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf \"\${page}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"gzip failed on \${page}\")
    endif()
  endforeach()" COMPONENT program)
# Shell completion: the scripts that cmd/larkspan writes under ${LARKSPAN_COMPLETION_DIR}, one folder per
# shell (bash/larkspan, zsh/_larkspan, fish/larkspan.fish), go into the folder each shell reads
# on its own.
set(LARKSPAN_COMPLETION_DIR ${PROJECT_BINARY_DIR}/completion)
install(DIRECTORY ${LARKSPAN_COMPLETION_DIR}/bash/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT program OPTIONAL
  FILES_MATCHING PATTERN larkspan)
install(DIRECTORY ${LARKSPAN_COMPLETION_DIR}/zsh/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT program OPTIONAL
  FILES_MATCHING PATTERN _larkspan)
install(DIRECTORY ${LARKSPAN_COMPLETION_DIR}/fish/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT program OPTIONAL
  FILES_MATCHING PATTERN larkspan.fish)

# ---- Debian's documentation files, one set per package ----------------------------------------
# The changelog is dated by SOURCE_DATE_EPOCH when set, so a rebuild of one commit can match.
string(TIMESTAMP LARKSPAN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
# Compressed without a name or time inside (-n), as lintian asks.
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog
  RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${PROJECT_BINARY_DIR}/debian/changelog")
endif()
# lintian reads a fortified program by the checked functions on its own list; see the file.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME larkspan COMPONENT program)
foreach(pair "program;larkspan" "dev;larkspan-dev")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# ---- CPack -------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LARKSPAN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LARKSPAN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The licence where a generator has a field for it: the text that installers show, and the SPDX
# name in an RPM's header. A Debian package has no such field; its copyright file (above) names
# the licence instead. (A CMake package configuration has no licence field at all.)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE Apache-2.0)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME larkspan)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION net)
# Debian wraps descriptions at 80 columns; the first line is the synopsis.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "command line of the LarkSpan messaging gateway
larkspan reads the Instagram and Messenger inbox that a LarkSpan gateway
keeps, answers conversations, uploads attachments, manages signed webhook
endpoints and their deliveries, and verifies a delivery's signature offline.")
# dpkg-shlibdeps sees only what is linked. libcurl (every request) and libcrypto (signing and
# verifying webhooks) are opened at run time, so they are named here;
# 7.68 is the oldest libcurl whose calls the transport uses.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(LARKSPAN_RUNTIME_DEPENDS "libcurl4 (>= 7.68.0), libssl3")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS ${LARKSPAN_RUNTIME_DEPENDS})

set(CPACK_DEBIAN_DEV_PACKAGE_NAME larkspan-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "C++23 client library of the LarkSpan messaging gateway
The headers, the static library, a CMake package (find_package(larkspan
CONFIG), target larkspan::larkspan) and a pkg-config file (larkspan) of the
client library that the larkspan command line is built on. Programs linked
with it open libcurl and libcrypto at run time.")
# The static library refers to simdjson; the programs built with it open the run-time pair.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libsimdjson-dev, ${LARKSPAN_RUNTIME_DEPENDS}")

include(CPack)
