#!/usr/bin/env bash
# Builds what a Windows release ships, in one go, into one folder (as make-release.sh does for
# Linux):
#   parlomi-runtime-<version>-windows-x86_64.zip      the runtime archive the launcher downloads
#   parlomi-launcher-<version>-windows-x86_64.exe     the packaged launcher, built for that archive
#   SHA256SUMS                                        the digests of the two
# With the Windows libraries of scripts/build-windows-deps.sh (built once per machine), in a build
# folder of its own; programs stripped, both files reproducible.
#
#   scripts/make-windows-release.sh [output folder]     (default: release-windows)
#
# PARLOMI_WINDOWS_BUILD_DIR (default build-release-windows), PARLOMI_JOBS, and the launcher's
# addresses PARLOMI_RUNTIME_URL and PARLOMI_PACKAGE_INDEX_URL (defaults: the project's release
# downloads).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=$(mkdir -p "${1:-release-windows}" && cd "${1:-release-windows}" && pwd)
build=${PARLOMI_WINDOWS_BUILD_DIR:-build-release-windows}
jobs=${PARLOMI_JOBS:-$(nproc)}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
export SOURCE_DATE_EPOCH
host=x86_64-w64-mingw32

deps=$(bash scripts/build-windows-deps.sh | tail -1)
addresses=()
[[ -n "${PARLOMI_RUNTIME_URL:-}" ]] && addresses+=("-DPARLOMI_RUNTIME_URL=$PARLOMI_RUNTIME_URL")
[[ -n "${PARLOMI_PACKAGE_INDEX_URL:-}" ]] &&
    addresses+=("-DPARLOMI_PACKAGE_INDEX_URL=$PARLOMI_PACKAGE_INDEX_URL")
cmake -S cmake/windows -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPARLOMI_WINDOWS_DEPS="$deps" "${addresses[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target parlomi parlomi-service parlomi-transcribe
version=$(sed -n 's/^project(Parlomi VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== the runtime archive"
rm -f "$out"/parlomi-runtime-*-windows-x86_64.zip
bash scripts/make-windows-runtime-archive.sh "$build" "$out" "$build/parlomi.exe"
archive=$out/parlomi-runtime-$version-windows-x86_64.zip
digest=$(sha256sum "$archive" | cut -d' ' -f1)

echo "== the packaged launcher, for that archive"
cmake -S cmake/windows -B "$build" -DPARLOMI_RUNTIME_SHA256="$digest" >/dev/null
cmake --build "$build" -j "$jobs" --target parlomi-launcher
launcher=$out/parlomi-launcher-$version-windows-x86_64.exe
bash scripts/make-windows-packaged-launcher.sh "$build/parlomi-launcher.exe" "$build/parlomi.exe" \
    "$launcher"

# The launcher must start where none of its libraries is installed: system DLLs only.
if $host-objdump -p "$build/parlomi-launcher.exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -iE '^(qt6|lib|zlib|tcl|tk|curl|zip)'; then
    echo "error: the launcher imports the DLLs above" >&2
    exit 1
fi

(cd "$out" && sha256sum "$(basename "$archive")" "$(basename "$launcher")" >SHA256SUMS)
echo "== $out"
(cd "$out" && ls -l "$(basename "$archive")" "$(basename "$launcher")" && cat SHA256SUMS)
