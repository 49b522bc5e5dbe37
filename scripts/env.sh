# Sourced by the build scripts: ccache keeps its cache outside the clone so a fresh
# clone on the same machine builds from cache.
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# Headless runs: no session bus, no accessibility bridge.
export NO_AT_BRIDGE=1
