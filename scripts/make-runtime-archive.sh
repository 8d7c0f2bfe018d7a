#!/usr/bin/env bash
# Builds the runtime archive that the launcher downloads: every shared library the application
# loads that a Debian 12 desktop does not bring (Qt with the platform plugins, PortAudio, the engine's libraries and backend modules, and what they need in
# turn), found with ldd from the built binaries.
#
#   scripts/make-runtime-archive.sh <build dir> <output folder> [application binary]
#
# Writes <output folder>/parlomi-runtime-<version>-linux-x86_64.zip and prints its SHA-256.
# The archive's root is the runtime's library folder (runtime/lib): Qt's plugins lie below
# qt6/, matching the qt.conf that make-packaged-launcher.sh puts beside the application. The
# engine's libraries are stripped, and the archive is reproducible: the same build gives the
# same bytes (scripts/reproducible-zip.sh; SOURCE_DATE_EPOCH sets the times).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
app=${3:-$build/parlomi}
[[ -x "$app" ]] || { echo "error: no application binary at $app" >&2; exit 1; }
bash "$root/scripts/require-portable-engine.sh" "$app" "the runtime archive"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
archive=$out/parlomi-runtime-${version}-linux-x86_64.zip
qt_root=$(dirname "$(readlink -f "$(ldd "$app" | awk '/libQt6Core/ {print $3}')")")/qt6
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
lib=$stage/lib
mkdir -p "$lib/qt6/plugins"

# Qt's run-time parts: the X11 platform (and offscreen, used by the probe without a display),
# its OpenGL integration, image formats and input contexts, the SQLite driver of the history.
for plugins in platforms xcbglintegrations imageformats platforminputcontexts sqldrivers; do
    if [[ -d "$qt_root/plugins/$plugins" ]]; then
        cp -a "$qt_root/plugins/$plugins" "$lib/qt6/plugins/"
    fi
done
# ALSA's configuration, for systems without it (the launcher points ALSA at it there).
if [[ -f /usr/share/alsa/alsa.conf ]]; then
    cp -a /usr/share/alsa "$lib/alsa"
fi
# The engine's shared libraries and backend modules (a portable build makes them modules).
find "$build" -path "$build/CMakeFiles" -prune -o \
    \( -name 'libggml*.so*' -o -name 'libwhisper.so*' \) -type f -print |
    while read -r f; do
        cp -L "$f" "$lib/"
        strip --strip-unneeded "$lib/$(basename "$f")"
    done

# Libraries every Debian 12 system has (the C library and the compiler's run-time libraries):
# never shipped, they must match the system's own loader.
system_lib='^(linux-vdso|ld-linux|libc|libm|libdl|librt|libpthread|libresolv|libutil|libanl|libnsl|libstdc\+\+|libgcc_s)\.so'

# Every binary whose dependencies count: the application, the engine modules, the plugins.
mapfile -t binaries < <(echo "$app"; find "$lib" -name '*.so*' -type f)
declare -A seen=()
for bin in "${binaries[@]}"; do
    while read -r name path; do
        [[ -n "$path" && -f "$path" ]] || continue
        [[ "$name" =~ $system_lib ]] && continue
        [[ -n "${seen[$name]:-}" ]] && continue
        seen[$name]=1
        [[ -e "$lib/$name" ]] || cp -L "$path" "$lib/$name"
    done < <(LD_LIBRARY_PATH="$lib" ldd "$bin" 2>/dev/null | awk '/=> \// {print $1, $3}')
done
chmod -R u+w "$lib"

# Links were resolved above (the launcher refuses them).
bash "$root/scripts/reproducible-zip.sh" "$lib" "$archive"
count=$(find "$lib" -type f | wc -l)
size=$(du -sh "$lib" | cut -f1)
echo "runtime: $count files, $size unpacked"
echo "archive: $archive"
echo "sha256:  $(sha256sum "$archive" | cut -d' ' -f1)"
