// The platform layer of plivet: see the sources listed in sources-*.cmake.
