#!/usr/bin/env bash
# Builds and runs every benchmark, printing their figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/build.sh
build_dir=${PARLOMI_BUILD_DIR:-build}
# The whisper engine's own command-line program, for the recognizer comparison only.
cmake --build "$build_dir" --target engine-whisper-cli
for bench in $(find "$build_dir/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
    echo "== $(basename "$bench")"
    "$bench" "$@"
done
