#!/usr/bin/env bash
# Installs what is missing, builds, and starts Parlomi.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh
build_dir=${PARLOMI_BUILD_DIR:-build}
if [[ -x "$build_dir/parlomi" ]]; then
    exec "$build_dir/parlomi" "$@"
fi
echo "The desktop application is not part of this build yet; starting parlomi-info," \
     "which shows Parlomi's data folders and settings." >&2
exec "$build_dir/tools/parlomi-info/parlomi-info" "$@"
