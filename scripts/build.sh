#!/usr/bin/env bash
# Configures and builds Parlomi in ./build (Release with debug info, tuned for this machine).
# Extra arguments are passed to the CMake configure step. PARLOMI_TARGETS (space-separated)
# builds only those targets and what they need; by default everything is built.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
bash scripts/install-engine.sh

build_dir=${PARLOMI_BUILD_DIR:-build}
jobs=${PARLOMI_JOBS:-$(nproc)}
if [[ ! -f "$build_dir/build.ninja" || $# -gt 0 ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for target in ${PARLOMI_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
