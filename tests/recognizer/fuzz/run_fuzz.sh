#!/usr/bin/env bash
# Builds the reader fuzzer with clang in BUILD_DIR and runs it for SECONDS (default 20).
# usage: run_fuzz.sh BUILD_DIR [SECONDS] [PYTHON]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1
seconds=${2:-20}
python=${3:-/usr/bin/python3}
if [[ ! -f "$build/build.ninja" ]]; then
    CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 2 >/dev/null
mkdir -p "$build/corpus" "$build/seeds"
"$python" "$here/make_seeds.py" "$build/seeds"
"$build/ct2_reader_fuzzer" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=1024 \
    -print_final_stats=1 "$build/corpus" "$build/seeds"
