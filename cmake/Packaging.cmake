# Debian packages, for the top-level project only.
#
# The packages follow Debian's library layout: libtavix<SOVERSION> holds the shared object
# and its metrics module, libtavix-dev the headers, the link-time symlink and the CMake and
# pkg-config files.
# Build them from a tree configured for the system prefix:
#
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_EXAMPLES=OFF
#   cmake --build build-deb -j
#   (cd build-deb && cpack)
#
# Both pass Debian 12's lintian without errors or warnings (tests/ecosystem/package.sh).
# The informational tags that remain, on libtavix1 (the library and the module), and why:
# - hardening-no-bindnow: the library is linked with the toolchain's default lazy binding,
#   as Debian builds libraries unless a package asks for hardening=+bindnow; a host that
#   wants immediate binding for its whole process sets LD_BIND_NOW;
# - binary-has-unneeded-section .comment: CPack's strip (CPACK_STRIP_FILES) removes the
#   debug information and leaves the compiler's one-line version comment.

include(${PROJECT_SOURCE_DIR}/cmake/DebianFiles.cmake)

set(CPACK_PACKAGE_NAME tavix)
set(CPACK_PACKAGE_VENDOR "Tavix developers")
set(CPACK_PACKAGE_CONTACT "Tavix developers <tavix@example.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# The packages install where the tree was configured to install, so that the paths in
# tavix.pc and the CMake files agree with where the files land.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tavix)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debug information stays in the build tree; the packages carry stripped objects.
set(CPACK_STRIP_FILES ON)

set(_tavix_runtime_package libtavix${PROJECT_VERSION_MAJOR})
set(_tavix_package_description "\
Tavix turns a host executable into a ZeroC Ice 3.7 server process. The host
hands over its command line and a business function; Tavix reads the
configuration, runs the communicator and the object adapters the host's
servants need, and shuts the server down on SIGINT or SIGTERM.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_tavix_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "\
ZeroC Ice 3.7 server process for a host executable (shared library)
${_tavix_package_description}

This package contains the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtavix-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "\
ZeroC Ice 3.7 server process for a host executable (development files)
${_tavix_package_description}

This package contains the header, the CMake package and the pkg-config file.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${_tavix_runtime_package} (= ${PROJECT_VERSION}), libzeroc-ice-dev (>= 3.7.0), libzeroc-ice-dev (<< 3.8)")

# The run-time package's Depends (cmake/debian/RuntimeDepends.cmake), its ldconfig trigger
# and the files that give packages built against it their dependency on it: symbols, which
# dpkg-shlibdeps reads first, and shlibs for tools that read only that. A symbol's version
# is the release that added it.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/RuntimeDepends.cmake)
set(_tavix_control ${PROJECT_BINARY_DIR}/debian-control)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/symbols.in ${_tavix_control}/symbols @ONLY)
file(WRITE ${_tavix_control}/shlibs
    "libTavix ${PROJECT_VERSION_MAJOR} ${_tavix_runtime_package} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${_tavix_control}/symbols ${_tavix_control}/shlibs)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's copyright file and changelog. Only the packages carry them: Debian's
# documentation paths mean nothing to `cmake --install`, so they are left out of it.
set(_tavix_docs ${PROJECT_BINARY_DIR}/debian-docs)
tavix_debian_copyright(${_tavix_docs}/copyright "${CPACK_PACKAGE_CONTACT}")
tavix_debian_changelog(${_tavix_docs}/changelog ${CPACK_DEBIAN_PACKAGE_SOURCE} "${CPACK_PACKAGE_CONTACT}")
# Debian asks for gzip at its highest level.
file(ARCHIVE_CREATE OUTPUT ${_tavix_docs}/changelog.gz PATHS ${_tavix_docs}/changelog
    FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
foreach(_component IN ITEMS Runtime Development)
    string(TOUPPER ${_component} _upper)
    install(FILES ${_tavix_docs}/copyright ${_tavix_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
        COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
