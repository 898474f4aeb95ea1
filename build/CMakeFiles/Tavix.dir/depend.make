# Empty dependencies file for Tavix.
# This may be replaced when dependencies are built.
