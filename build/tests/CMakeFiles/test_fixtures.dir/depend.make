# Empty dependencies file for test_fixtures.
# This may be replaced when dependencies are built.
