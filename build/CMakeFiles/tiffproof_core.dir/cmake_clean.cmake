file(REMOVE_RECURSE
  "CMakeFiles/tiffproof_core.dir/src/cli/options.cpp.o"
  "CMakeFiles/tiffproof_core.dir/src/cli/options.cpp.o.d"
  "CMakeFiles/tiffproof_core.dir/src/convert/color_converter.cpp.o"
  "CMakeFiles/tiffproof_core.dir/src/convert/color_converter.cpp.o.d"
  "CMakeFiles/tiffproof_core.dir/src/imaging/interpolation.cpp.o"
  "CMakeFiles/tiffproof_core.dir/src/imaging/interpolation.cpp.o.d"
  "CMakeFiles/tiffproof_core.dir/src/profiles/dynamic_icc.cpp.o"
  "CMakeFiles/tiffproof_core.dir/src/profiles/dynamic_icc.cpp.o.d"
  "CMakeFiles/tiffproof_core.dir/src/profiles/inspector.cpp.o"
  "CMakeFiles/tiffproof_core.dir/src/profiles/inspector.cpp.o.d"
  "libtiffproof_core.a"
  "libtiffproof_core.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tiffproof_core.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
