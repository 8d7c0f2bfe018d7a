#!/usr/bin/env bash
# Zips a staging folder so that the same content always gives the same archive, byte for byte:
# every entry's time is SOURCE_DATE_EPOCH (by default the time of the last commit), modes are
# 0755 for folders and programs and 0644 for the rest, entries are in byte order of their names,
# and no extra fields are written (-X: no uid/gid, no extended times).
#
#   scripts/reproducible-zip.sh <staging folder> <archive>
#
# The staging folder's times and modes are changed in place.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stage=$1
archive=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
# Zip keeps times from 1980 on, in local time: UTC makes them the same everywhere.
((SOURCE_DATE_EPOCH >= 315532800)) || SOURCE_DATE_EPOCH=315532800
export TZ=UTC LC_ALL=C

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -perm /111 -exec chmod 0755 {} +
find "$stage" -type f ! -perm /111 -exec chmod 0644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

rm -f "$archive"
(cd "$stage" && find . -mindepth 1 -printf '%P\n' | sort | zip -q -X -@ "$archive")
