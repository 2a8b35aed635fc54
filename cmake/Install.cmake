# What `cmake --install` puts into the prefix: the shared library with its SONAME links, the
# public header, the tools with their man pages, a CMake package and a pkg-config file.
# Included after tools/, so the tool targets exist here when they are built.
include(CMakePackageConfigHelpers)

set(NETSESSION_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/netsession)

# The session group's libraries (shared and static) come with the main one, in the same
# package as netsession::group and netsession::group_static.
set(netsession_libraries netsession)
if(TARGET netsession_group)
  list(APPEND netsession_libraries netsession_group netsession_group_static)
endif()
install(TARGETS ${netsession_libraries} EXPORT netsessionTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The installed tools find the installed library next to them, wherever the prefix is.
file(RELATIVE_PATH netsession_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(APPLE)
  set(netsession_tool_rpath "@loader_path/${netsession_bin_to_lib}")
else()
  set(netsession_tool_rpath "$ORIGIN/${netsession_bin_to_lib}")
endif()

foreach(tool netsession-devsim netsession-cli netsession-recording netsession-recorder)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "${netsession_tool_rpath}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endif()
endforeach()

# find_package(netsession CONFIG) gives netsession::netsession; a host built against 2.x
# accepts any later 2.x, never another major version.
install(EXPORT netsessionTargets NAMESPACE netsession:: FILE netsessionTargets.cmake
  DESTINATION ${NETSESSION_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/netsessionConfig.cmake.in
  ${PROJECT_BINARY_DIR}/netsessionConfig.cmake INSTALL_DESTINATION ${NETSESSION_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/netsessionConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/netsessionConfig.cmake
  ${PROJECT_BINARY_DIR}/netsessionConfigVersion.cmake
  DESTINATION ${NETSESSION_PACKAGE_DIR} COMPONENT development)

# netsession.pc names the prefix given at install time (cmake --install --prefix), not the
# one known when the build was configured, so it is written as part of the installation.
function(netsession_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
netsession_pc_dir(netsession_pc_libdir ${CMAKE_INSTALL_LIBDIR})
netsession_pc_dir(netsession_pc_includedir ${CMAKE_INSTALL_INCLUDEDIR})
# netsession.pc, and netsession-group.pc beside it when the group is built.
set(netsession_pc_names netsession)
if(TARGET netsession_group)
  list(APPEND netsession_pc_names netsession-group)
endif()
foreach(pc_name IN LISTS netsession_pc_names)
  set(netsession_pc_file ${PROJECT_BINARY_DIR}/pkgconfig/${pc_name}.pc)
  install(CODE "
    set(NETSESSION_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(NETSESSION_PC_LIBDIR [[${netsession_pc_libdir}]])
    set(NETSESSION_PC_INCLUDEDIR [[${netsession_pc_includedir}]])
    set(NETSESSION_PC_VERSION [[${PROJECT_VERSION}]])
    set(NETSESSION_PC_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
    configure_file([[${PROJECT_SOURCE_DIR}/cmake/${pc_name}.pc.in]] [[${netsession_pc_file}]] @ONLY)
  " COMPONENT development)
  install(FILES ${netsession_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endforeach()
