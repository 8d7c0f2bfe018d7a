#!/usr/bin/env bash
# Builds the client-message fuzzer with clang in BUILD_DIR and runs it for SECONDS (default 20)
# from a few seeds of the protocol.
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
seed=0
for message in '{"command": "toggle_recording"}' '{"command": "get_settings"}' \
    '{"command": "set_setting", "key": "hotkey", "value": "ctrl+alt+r"}' \
    '{"command": "set_setting", "key": "initial_prompt", "value": "Caf\u00e9 \ud83c\udfa4"}' \
    '{"command": "set_setting", "key": "beam_size", "value": [1, {"a": null}, 2.5e3]}' \
    '{"command": "set_setting", "key": 5, "value": true}' '{"command": 7}' '[1, 2]'; do
    printf '%s' "$message" >"$build/seeds/seed-$seed"
    seed=$((seed + 1))
done
"$build/client_message_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -print_final_stats=1 "$build/corpus" "$build/seeds"
