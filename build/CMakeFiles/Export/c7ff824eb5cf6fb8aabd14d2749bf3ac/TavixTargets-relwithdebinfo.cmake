#----------------------------------------------------------------
# Generated CMake target import file for configuration "RelWithDebInfo".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "Tavix::Tavix" for configuration "RelWithDebInfo"
set_property(TARGET Tavix::Tavix APPEND PROPERTY IMPORTED_CONFIGURATIONS RELWITHDEBINFO)
set_target_properties(Tavix::Tavix PROPERTIES
  IMPORTED_LOCATION_RELWITHDEBINFO "${_IMPORT_PREFIX}/lib/libTavix.so.1.0.0"
  IMPORTED_SONAME_RELWITHDEBINFO "libTavix.so.1"
  )

list(APPEND _cmake_import_check_targets Tavix::Tavix )
list(APPEND _cmake_import_check_files_for_Tavix::Tavix "${_IMPORT_PREFIX}/lib/libTavix.so.1.0.0" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
