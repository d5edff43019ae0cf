file(REMOVE_RECURSE
  "CMakeFiles/tiffproof_tests.dir/test_chain.cpp.o"
  "CMakeFiles/tiffproof_tests.dir/test_chain.cpp.o.d"
  "CMakeFiles/tiffproof_tests.dir/test_dynamic_icc.cpp.o"
  "CMakeFiles/tiffproof_tests.dir/test_dynamic_icc.cpp.o.d"
  "CMakeFiles/tiffproof_tests.dir/test_inspector.cpp.o"
  "CMakeFiles/tiffproof_tests.dir/test_inspector.cpp.o.d"
  "CMakeFiles/tiffproof_tests.dir/test_interpolation.cpp.o"
  "CMakeFiles/tiffproof_tests.dir/test_interpolation.cpp.o.d"
  "CMakeFiles/tiffproof_tests.dir/test_options.cpp.o"
  "CMakeFiles/tiffproof_tests.dir/test_options.cpp.o.d"
  "CMakeFiles/tiffproof_tests.dir/test_pipeline.cpp.o"
  "CMakeFiles/tiffproof_tests.dir/test_pipeline.cpp.o.d"
  "CMakeFiles/tiffproof_tests.dir/test_setup.cpp.o"
  "CMakeFiles/tiffproof_tests.dir/test_setup.cpp.o.d"
  "tiffproof_tests"
  "tiffproof_tests.pdb"
  "tiffproof_tests[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tiffproof_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
