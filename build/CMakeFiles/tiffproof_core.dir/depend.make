# Empty dependencies file for tiffproof_core.
# This may be replaced when dependencies are built.
