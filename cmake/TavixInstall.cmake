# What `cmake --install` puts in place: the library and its metrics module, its header, the
# CMake package and tavix.pc. Runtime is what a host needs to run; Development what it needs
# to build (the Debian packages of cmake/Packaging.cmake follow the same split).

include(CMakePackageConfigHelpers)
install(TARGETS Tavix EXPORT TavixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
if(TARGET tavix_metrics)
    # The library finds it at this path relative to its own directory.
    install(TARGETS tavix_metrics LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${TAVIX_MODULE_DIR} COMPONENT Runtime)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/Tavix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
set(TAVIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavix)
install(EXPORT TavixTargets NAMESPACE Tavix:: DESTINATION ${TAVIX_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavixConfig.cmake.in ${PROJECT_BINARY_DIR}/TavixConfig.cmake
    INSTALL_DESTINATION ${TAVIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavixConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavixConfig.cmake ${PROJECT_BINARY_DIR}/TavixConfigVersion.cmake
    DESTINATION ${TAVIX_CMAKE_DIR} COMPONENT Development)

# tavix.pc finds the prefix from where it lies (${pcfiledir}), so that an install moved or
# staged elsewhere (cmake --install --prefix, DESTDIR, unpacked packages) names where it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(TAVIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(TAVIX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    file(RELATIVE_PATH _tavix_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" _tavix_pc_up "${_tavix_pc_up}")
    set(TAVIX_PC_PREFIX "\${pcfiledir}/${_tavix_pc_up}")
    set(TAVIX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(TAVIX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(TAVIX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavix.pc.in ${PROJECT_BINARY_DIR}/tavix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
