# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the files are staged: the run-time package's
# Depends from dpkg-shlibdeps on the staged shared objects (the library and its modules), as CPack's own
# CPACK_DEBIAN_PACKAGE_SHLIBDEPS would give. CPack 3.25 writes postinst and postrm scripts
# that call ldconfig whenever it inspects a package's shared objects itself; the package
# declares the ldconfig trigger instead, so this inspection is done here.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
file(GLOB_RECURSE _tavix_objects LIST_DIRECTORIES false
    "${CPACK_TEMPORARY_DIRECTORY}/Runtime/*.so*")
set(_tavix_shared_objects "")
foreach(_object IN LISTS _tavix_objects)
    if(NOT IS_SYMLINK "${_object}")
        list(APPEND _tavix_shared_objects "${_object}")
    endif()
endforeach()
if(NOT _tavix_shared_objects)
    message(FATAL_ERROR "no shared object staged under ${CPACK_TEMPORARY_DIRECTORY}/Runtime")
endif()
# dpkg-shlibdeps reads the package's debian/control, which an empty file stands in for.
set(_tavix_work "${CPACK_TOPLEVEL_DIRECTORY}/tavix-shlibdeps")
file(MAKE_DIRECTORY "${_tavix_work}/debian")
file(TOUCH "${_tavix_work}/debian/control")
execute_process(COMMAND dpkg-shlibdeps -O ${_tavix_shared_objects}
    WORKING_DIRECTORY "${_tavix_work}"
    RESULT_VARIABLE _tavix_result OUTPUT_VARIABLE _tavix_output ERROR_VARIABLE _tavix_error)
if(NOT _tavix_result EQUAL 0 OR NOT _tavix_output MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps failed (${_tavix_result}): ${_tavix_error}${_tavix_output}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends of the run-time package: ${CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS}")
