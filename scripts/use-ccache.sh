# Sourced from the top of the tree by the scripts that compile: builds go
# through ccache where it is installed, with paths below the tree hashed
# relative to it, so that the same sources built in another folder (the
# unpacked sdist) or another clone come from the cache.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
fi
