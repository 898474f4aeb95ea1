# pkg-config file and Debian packages.
#
# The packages follow Debian's library layout: libtavix<SOVERSION> holds the shared object,
# libtavix-dev the headers, the link-time symlink and the CMake and pkg-config files.
# Build them from a tree configured for the system prefix:
#
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_EXAMPLES=OFF
#   cmake --build build-deb -j
#   (cd build-deb && cpack)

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

set(CPACK_PACKAGE_NAME tavix)
set(CPACK_PACKAGE_VENDOR "Tavix developers")
set(CPACK_PACKAGE_CONTACT "Tavix developers <tavix@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turns a host executable into a ZeroC Ice 3.7 server")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# The packages install where the tree was configured to install, so that the paths in
# tavix.pc and the CMake files agree with where the files land.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debug information stays in the build tree; the packages carry stripped objects.
set(CPACK_STRIP_FILES ON)

set(_tavix_runtime_package libtavix${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_tavix_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Tavix: an Ice 3.7 server process in a dozen lines of host code (shared library)")
# dpkg-shlibdeps derives the run-time dependencies (libzeroc-ice3.7, libstdc++6, libc6)
# from the shared object itself; the shlibs file lets packages built against this one do
# the same.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtavix-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Tavix: an Ice 3.7 server process in a dozen lines of host code (development files)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${_tavix_runtime_package} (= ${PROJECT_VERSION}), libzeroc-ice-dev (>= 3.7.0), libzeroc-ice-dev (<< 3.8)")

include(CPack)
