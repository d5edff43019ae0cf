# Empty dependencies file for tiffproof.
# This may be replaced when dependencies are built.
