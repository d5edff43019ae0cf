
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/cli/options.cpp" "CMakeFiles/tiffproof_core.dir/src/cli/options.cpp.o" "gcc" "CMakeFiles/tiffproof_core.dir/src/cli/options.cpp.o.d"
  "/work/main/src/convert/color_converter.cpp" "CMakeFiles/tiffproof_core.dir/src/convert/color_converter.cpp.o" "gcc" "CMakeFiles/tiffproof_core.dir/src/convert/color_converter.cpp.o.d"
  "/work/main/src/imaging/interpolation.cpp" "CMakeFiles/tiffproof_core.dir/src/imaging/interpolation.cpp.o" "gcc" "CMakeFiles/tiffproof_core.dir/src/imaging/interpolation.cpp.o.d"
  "/work/main/src/profiles/dynamic_icc.cpp" "CMakeFiles/tiffproof_core.dir/src/profiles/dynamic_icc.cpp.o" "gcc" "CMakeFiles/tiffproof_core.dir/src/profiles/dynamic_icc.cpp.o.d"
  "/work/main/src/profiles/inspector.cpp" "CMakeFiles/tiffproof_core.dir/src/profiles/inspector.cpp.o" "gcc" "CMakeFiles/tiffproof_core.dir/src/profiles/inspector.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
