# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix, in the GNU directories (lib may be
# lib/<multiarch> for a /usr prefix): the engine library, the host library in both
# forms, the headers (installed by src/ and host/), a pkg-config file for each library
# and the CMake package, which gives Quelvane::engine, Quelvane::host (shared) and
# Quelvane::host_static, the same names add_subdirectory() gives.
include(CMakePackageConfigHelpers)

set(ZQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvane)
set_target_properties(zq_shared PROPERTIES EXPORT_NAME engine)
set_target_properties(quelvane_host_shared PROPERTIES EXPORT_NAME host)
set_target_properties(quelvane_host PROPERTIES EXPORT_NAME host_static)
install(TARGETS zq_shared quelvane_host_shared quelvane_host EXPORT QuelvaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT QuelvaneTargets NAMESPACE Quelvane:: DESTINATION ${ZQ_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/install/QuelvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuelvaneConfig.cmake INSTALL_DESTINATION ${ZQ_CMAKE_DIR})
# Same major version: the soname's promise.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuelvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuelvaneConfig.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/QuelvaneConfigVersion.cmake DESTINATION ${ZQ_CMAKE_DIR})

# pkg-config: paths relative to the file's own place, so a prefix moved after the
# install (or given only to cmake --install) still resolves.
file(RELATIVE_PATH ZQ_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZQ_PC_TO_PREFIX "${ZQ_PC_TO_PREFIX}")
foreach(pc quelvane-engine quelvane-host)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/install/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
                 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
