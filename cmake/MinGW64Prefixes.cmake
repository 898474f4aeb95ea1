# Read after CMake's platform files (see MinGW64Toolchain.cmake): DLLs and import
# libraries without MinGW's "lib" prefix, as MSVC names them.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
