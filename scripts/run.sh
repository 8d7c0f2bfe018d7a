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
service="$build_dir/src/core/service/parlomi-service"
if [[ -x "$service" ]]; then
    echo "The desktop application is not part of this build yet; starting the headless dictation" \
         "service parlomi-service instead (hotkey and ws://127.0.0.1:5001; Ctrl+C stops it)." >&2
    exec "$service"
fi
echo "The desktop application is not part of this build yet; starting parlomi-info," \
     "which shows Parlomi's data folders and settings." >&2
exec "$build_dir/tools/parlomi-info/parlomi-info" "$@"
