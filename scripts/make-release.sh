#!/usr/bin/env bash
# Builds what a release ships, in one go, into one folder:
#   parlomi_<version>_amd64.deb                       the Debian package (cpack)
#   parlomi-runtime-<version>-linux-x86_64.zip        the runtime archive the launcher downloads
#   parlomi-launcher-<version>-linux-x86_64           the packaged launcher, built for that archive
#   SHA256SUMS                                        the digests of the three
#   debug/parlomi.debug                               the application's debug information
# Everything is built in its own build folder with the CPU-portable engine (the best CPU variant
# is picked on the user's machine), programs stripped; the runtime archive and the packaged
# launcher are reproducible (the same sources give the same bytes).
#
#   scripts/make-release.sh [output folder]     (default: release)
#
# PARLOMI_RELEASE_BUILD_DIR (default build-release), PARLOMI_JOBS, and the launcher's addresses
# PARLOMI_RUNTIME_URL and PARLOMI_PACKAGE_INDEX_URL (defaults: the project's release downloads).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=$(mkdir -p "${1:-release}" && cd "${1:-release}" && pwd)
build=${PARLOMI_RELEASE_BUILD_DIR:-build-release}
jobs=${PARLOMI_JOBS:-$(nproc)}
# The last commit's time for every archive entry, whatever the day of the build.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
export SOURCE_DATE_EPOCH

bash scripts/install-deps.sh
bash scripts/install-engine.sh

addresses=()
[[ -n "${PARLOMI_RUNTIME_URL:-}" ]] && addresses+=("-DPARLOMI_RUNTIME_URL=$PARLOMI_RUNTIME_URL")
[[ -n "${PARLOMI_PACKAGE_INDEX_URL:-}" ]] &&
    addresses+=("-DPARLOMI_PACKAGE_INDEX_URL=$PARLOMI_PACKAGE_INDEX_URL")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLOMI_ENGINE_PORTABLE=ON \
    -DPARLOMI_LAUNCHER_STATIC=ON -DPARLOMI_BUILD_TESTS=OFF -DPARLOMI_BUILD_BENCH=OFF \
    "${addresses[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

echo "== the Debian package"
rm -f "$out"/parlomi_*.deb
(cd "$build" && cpack -G DEB -B "$out/.cpack" >/dev/null)
mv "$out"/.cpack/parlomi_*.deb "$out/"
rm -rf "$out/.cpack"
# With the portable engine the programs load ggml's shared libraries: the package must hold them.
if ldd "$build/parlomi" | grep -q 'libggml[^ ]*\.so => '"$(cd "$build" && pwd)" &&
    ! dpkg-deb -c "$out"/parlomi_*.deb | grep -q 'libggml'; then
    echo "WARNING: the .deb lacks the engine's shared libraries (libggml*.so) its programs load" >&2
fi

echo "== the runtime archive"
bash scripts/make-runtime-archive.sh "$build" "$out" "$build/parlomi"
archive=$out/parlomi-runtime-$version-linux-x86_64.zip
digest=$(sha256sum "$archive" | cut -d' ' -f1)

echo "== the packaged launcher, for that archive"
cmake -S . -B "$build" -DPARLOMI_RUNTIME_SHA256="$digest" >/dev/null
cmake --build "$build" -j "$jobs" --target parlomi-launcher
launcher=$out/parlomi-launcher-$version-linux-x86_64
bash scripts/make-packaged-launcher.sh "$build/parlomi-launcher" "$build/parlomi" "$launcher" \
    --keep-debug "$out/debug/parlomi.debug"

# The launcher must start where none of its libraries is installed.
if ldd "$build/parlomi-launcher" | grep -E 'lib(tk|tcl|curl|zip|ssl|crypto)[^ ]*\.so'; then
    echo "error: the launcher links the libraries above dynamically" >&2
    exit 1
fi

echo "== the packages run on any x86-64 CPU (tests/packaging/package_cpu_check.sh)"
cmake --build "$build" -j "$jobs" --target make-ct2-whisper
bash tests/packaging/package_cpu_check.sh "$build" "$build/tools/make-ct2-whisper/make-ct2-whisper" \
    "$build/package-cpu-check"

(cd "$out" && sha256sum parlomi_*.deb "$(basename "$archive")" "$(basename "$launcher")" \
    >SHA256SUMS)
echo "== $out"
(cd "$out" && ls -l parlomi_*.deb "$(basename "$archive")" "$(basename "$launcher")" &&
    cat SHA256SUMS)
