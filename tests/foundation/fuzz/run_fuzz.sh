#!/usr/bin/env bash
# Builds the settings parser fuzzer with clang in BUILD_DIR and runs it for SECONDS (default 20).
# usage: run_fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1
seconds=${2:-20}
if [[ ! -f "$build/build.ninja" ]]; then
    CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 2 >/dev/null
mkdir -p "$build/corpus" "$build/seeds"
# Seeds: the default file, values of every kind, and nesting just inside and far beyond the
# bound (the parser must drop the deep one without building it).
printf '{\n    "hotkey": "f9",\n    "input_device": null,\n    "opacity": 0.5\n}' \
    >"$build/seeds/plain.json"
printf '{"initial_prompt": "\\u00e9\\ud83d\\ude00", "beam_size": 5.0, "x": [1, {"a": true}]}' \
    >"$build/seeds/kinds.json"
printf '{"hotkey": %s1%s}' "$(printf '[%.0s' {1..8})" "$(printf ']%.0s' {1..8})" \
    >"$build/seeds/nested8.json"
printf '{"hotkey": %s1%s, "language": "de"}' "$(printf '[%.0s' {1..3000})" \
    "$(printf ']%.0s' {1..3000})" >"$build/seeds/nested3000.json"
"$build/settings_parser_fuzzer" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=1024 \
    -print_final_stats=1 "$build/corpus" "$build/seeds"
