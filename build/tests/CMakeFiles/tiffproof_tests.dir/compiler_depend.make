# Empty compiler generated dependencies file for tiffproof_tests.
# This may be replaced when dependencies are built.
