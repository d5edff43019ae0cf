file(REMOVE_RECURSE
  "CMakeFiles/test_fixtures.dir/fixtures.cpp.o"
  "CMakeFiles/test_fixtures.dir/fixtures.cpp.o.d"
  "libtest_fixtures.a"
  "libtest_fixtures.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_fixtures.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
