file(REMOVE_RECURSE
  "CMakeFiles/Tavix.dir/src/Conversions.cpp.o"
  "CMakeFiles/Tavix.dir/src/Conversions.cpp.o.d"
  "CMakeFiles/Tavix.dir/src/EntryPoints.cpp.o"
  "CMakeFiles/Tavix.dir/src/EntryPoints.cpp.o.d"
  "CMakeFiles/Tavix.dir/src/Properties.cpp.o"
  "CMakeFiles/Tavix.dir/src/Properties.cpp.o.d"
  "CMakeFiles/Tavix.dir/src/Registry.cpp.o"
  "CMakeFiles/Tavix.dir/src/Registry.cpp.o.d"
  "CMakeFiles/Tavix.dir/src/TavixApplicationImpl.cpp.o"
  "CMakeFiles/Tavix.dir/src/TavixApplicationImpl.cpp.o.d"
  "CMakeFiles/Tavix.dir/src/platform/ConsolePosix.cpp.o"
  "CMakeFiles/Tavix.dir/src/platform/ConsolePosix.cpp.o.d"
  "libTavix.pdb"
  "libTavix.so"
  "libTavix.so.1"
  "libTavix.so.1.0.0"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/Tavix.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
