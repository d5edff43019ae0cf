file(REMOVE_RECURSE
  "CMakeFiles/tiffproof.dir/src/cli/main.cpp.o"
  "CMakeFiles/tiffproof.dir/src/cli/main.cpp.o.d"
  "tiffproof"
  "tiffproof.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tiffproof.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
