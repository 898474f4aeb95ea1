# 64-bit Windows with Debian's MinGW-w64 cross compiler (posix threads, for std::thread
# and the C++11 mutexes that Ice and the library use).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVIX_MINGW_TRIPLET}-windres)
set(CMAKE_MC_COMPILER ${TAVIX_MINGW_TRIPLET}-windmc)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows names a DLL after its target: Tavix.dll, not libTavix.dll. CMake's MinGW
# platform file sets the "lib" prefix after this file, hence the override file.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/MinGW64Prefixes.cmake)

# Tests run under Wine (scripts/windows sets WINEPREFIX, WINEPATH and WINEDEBUG).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
