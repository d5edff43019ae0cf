
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/test_chain.cpp" "tests/CMakeFiles/tiffproof_tests.dir/test_chain.cpp.o" "gcc" "tests/CMakeFiles/tiffproof_tests.dir/test_chain.cpp.o.d"
  "/work/main/tests/test_dynamic_icc.cpp" "tests/CMakeFiles/tiffproof_tests.dir/test_dynamic_icc.cpp.o" "gcc" "tests/CMakeFiles/tiffproof_tests.dir/test_dynamic_icc.cpp.o.d"
  "/work/main/tests/test_inspector.cpp" "tests/CMakeFiles/tiffproof_tests.dir/test_inspector.cpp.o" "gcc" "tests/CMakeFiles/tiffproof_tests.dir/test_inspector.cpp.o.d"
  "/work/main/tests/test_interpolation.cpp" "tests/CMakeFiles/tiffproof_tests.dir/test_interpolation.cpp.o" "gcc" "tests/CMakeFiles/tiffproof_tests.dir/test_interpolation.cpp.o.d"
  "/work/main/tests/test_options.cpp" "tests/CMakeFiles/tiffproof_tests.dir/test_options.cpp.o" "gcc" "tests/CMakeFiles/tiffproof_tests.dir/test_options.cpp.o.d"
  "/work/main/tests/test_pipeline.cpp" "tests/CMakeFiles/tiffproof_tests.dir/test_pipeline.cpp.o" "gcc" "tests/CMakeFiles/tiffproof_tests.dir/test_pipeline.cpp.o.d"
  "/work/main/tests/test_setup.cpp" "tests/CMakeFiles/tiffproof_tests.dir/test_setup.cpp.o" "gcc" "tests/CMakeFiles/tiffproof_tests.dir/test_setup.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/tests/CMakeFiles/test_fixtures.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/tiffproof_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
