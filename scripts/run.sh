#!/usr/bin/env bash
# Installs what is missing, builds, and starts Parlomi (the desktop application).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Only the application and what it needs: the tests and benchmarks are left for test.sh.
PARLOMI_TARGETS="parlomi" bash scripts/build.sh
build_dir=${PARLOMI_BUILD_DIR:-build}
exec "$build_dir/parlomi" "$@"
