#!/usr/bin/env bash
# Installs what is missing, builds, and starts Parlomi (the desktop application).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh
build_dir=${PARLOMI_BUILD_DIR:-build}
exec "$build_dir/parlomi" "$@"
