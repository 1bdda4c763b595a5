# What `cmake --install` lays out for users of the library (the "dev" component): the public
# headers, the library, a CMake package (find_package(larkspan CONFIG) and larkspan::larkspan)
# with its version file, and a pkg-config file. Inside another project's build the library is
# installed only when asked (LARKSPAN_INSTALL), as that project may link it statically and
# install nothing of it.
option(LARKSPAN_INSTALL "Install the library, its headers and its package files"
  ${PROJECT_IS_TOP_LEVEL})
if(NOT LARKSPAN_INSTALL)
  return()
endif()

include(CMakePackageConfigHelpers)
set(LARKSPAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/larkspan)

install(TARGETS larkspan_sdk EXPORT larkspanTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_COMPONENT dev)
# The public headers only: what the library shares with the shell (larkspan/private) and its
# internals (larkspan/src) are never installed (PublicFace.InstalledHeadersStandAlone).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/larkspan/include/larkspan
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/generated/larkspan/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/larkspan COMPONENT dev)

install(EXPORT larkspanTargets NAMESPACE larkspan:: FILE larkspanTargets.cmake
  DESTINATION ${LARKSPAN_CMAKE_DIR} COMPONENT dev)
if(BUILD_SHARED_LIBS)
  set(LARKSPAN_CONFIG_SHARED ON)
else()
  set(LARKSPAN_CONFIG_SHARED OFF)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/larkspanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/larkspanConfig.cmake INSTALL_DESTINATION ${LARKSPAN_CMAKE_DIR})
# 0.x releases break the interface at each minor version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/larkspanConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/larkspanConfig.cmake
  ${PROJECT_BINARY_DIR}/larkspanConfigVersion.cmake
  DESTINATION ${LARKSPAN_CMAKE_DIR} COMPONENT dev)

# pkg-config. A static library carries simdjson's references and the loader's (dlopen), so a
# plain link needs them as much as a --static one does; a shared library has them inside.
set(dl_flag "")
if(CMAKE_DL_LIBS)
  set(dl_flag " -l${CMAKE_DL_LIBS}")
endif()
if(BUILD_SHARED_LIBS)
  set(LARKSPAN_PC_REQUIRES "")
  set(LARKSPAN_PC_REQUIRES_PRIVATE "simdjson")
  set(LARKSPAN_PC_LIBS "-llarkspan")
  set(LARKSPAN_PC_LIBS_PRIVATE "-pthread${dl_flag}")
else()
  set(LARKSPAN_PC_REQUIRES "simdjson")
  set(LARKSPAN_PC_REQUIRES_PRIVATE "")
  set(LARKSPAN_PC_LIBS "-llarkspan -pthread${dl_flag}")
  set(LARKSPAN_PC_LIBS_PRIVATE "")
endif()
file(RELATIVE_PATH LARKSPAN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" LARKSPAN_PC_TO_PREFIX "${LARKSPAN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/larkspan.pc.in ${PROJECT_BINARY_DIR}/larkspan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/larkspan.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
