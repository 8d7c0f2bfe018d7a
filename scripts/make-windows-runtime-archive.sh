#!/usr/bin/env bash
# Builds the Windows runtime archive that parlomi-launcher.exe downloads: the Windows programs
# (parlomi-service.exe, parlomi-transcribe.exe), Qt's DLLs with the plugins they load, and the
# MinGW-w64 run-time DLLs (C++, GCC, threads) that Qt's DLLs import. Which DLLs go in is found
# from the import tables of every program and plugin, recursively; what is not among the DLLs of
# the Windows libraries or of the compiler is the system's and is never shipped.
#
#   scripts/make-windows-runtime-archive.sh <cmake/windows build dir> <output folder>
#       [application exe]...    more programs whose DLLs count (parlomi.exe, which the packaged
#                               launcher carries itself)
#
# Writes <output folder>/parlomi-runtime-<version>-windows-x86_64.zip and prints its SHA-256.
# The archive's root is the runtime's library folder (runtime\lib): Qt's plugins lie below
# qt6\plugins, matching the qt.conf that make-windows-packaged-launcher.sh puts beside
# parlomi.exe. Programs and DLLs are stripped; the archive is reproducible
# (scripts/reproducible-zip.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2
extra_programs=("$@")

host=x86_64-w64-mingw32
deps=$(sed -n 's/^PARLOMI_WINDOWS_DEPS:PATH=//p' "$build/CMakeCache.txt")
[[ -n "$deps" && -d "$deps/bin" ]] ||
    { echo "error: $build was not configured with PARLOMI_WINDOWS_DEPS" >&2; exit 1; }
version=$(sed -n 's/^project(Parlomi VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
archive=$out/parlomi-runtime-${version}-windows-x86_64.zip
mingw_runtime=$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")
# Where a DLL that is not the system's can come from, in this order.
dll_folders=("$deps/bin" "$mingw_runtime" "/usr/$host/lib")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
lib=$stage/lib
mkdir -p "$lib/qt6/plugins"

programs=()
for name in parlomi-service parlomi-transcribe; do
    exe=$(find "$build" -name "$name.exe" -type f -not -path '*/CMakeFiles/*' | head -1)
    [[ -n "$exe" ]] || { echo "error: $name.exe is not built in $build" >&2; exit 1; }
    cp "$exe" "$lib/"
    programs+=("$lib/$name.exe")
done
# Qt's plugins: the Windows platform (and offscreen, which the probe uses), the style, image
# formats, the SQLite driver of the history and the Schannel TLS back end.
for plugins in platforms styles imageformats sqldrivers tls; do
    if [[ -d "$deps/plugins/$plugins" ]]; then
        cp -a "$deps/plugins/$plugins" "$lib/qt6/plugins/"
    fi
done
rm -f "$lib/qt6/plugins/platforms/qdirect2d.dll" "$lib/qt6/plugins/platforms/qminimal.dll"

imports() {
    $host-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'
}
find_dll() {
    local name=$1 folder match
    for folder in "${dll_folders[@]}"; do
        match=$(find "$folder" -maxdepth 1 -iname "$name" -type f | head -1)
        if [[ -n "$match" ]]; then
            echo "$match"
            return
        fi
    done
}

declare -A seen=()
pending=("${programs[@]}" "${extra_programs[@]}")
mapfile -t plugin_files < <(find "$lib/qt6" -name '*.dll' -type f)
pending+=("${plugin_files[@]}")
while ((${#pending[@]})); do
    bin=${pending[0]}
    pending=("${pending[@]:1}")
    while read -r name; do
        key=${name,,}
        [[ -n "${seen[$key]:-}" ]] && continue
        seen[$key]=1
        path=$(find_dll "$name")
        [[ -n "$path" ]] || continue  # a system DLL
        cp "$path" "$lib/$(basename "$path")"
        pending+=("$lib/$(basename "$path")")
    done < <(imports "$bin")
done
chmod -R u+w "$lib"
find "$lib" \( -name '*.dll' -o -name '*.exe' \) -type f -exec $host-strip --strip-unneeded {} +
# strip stamps the time of the run into each file; the same build must give the same bytes.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
export SOURCE_DATE_EPOCH
find "$lib" \( -name '*.dll' -o -name '*.exe' \) -type f -exec /usr/bin/python3 \
    "$root/scripts/reproducible-pe.py" {} +

bash "$root/scripts/reproducible-zip.sh" "$lib" "$archive"
count=$(find "$lib" -type f | wc -l)
size=$(du -sh "$lib" | cut -f1)
echo "runtime: $count files, $size unpacked"
echo "archive: $archive ($(du -h "$archive" | cut -f1))"
echo "sha256:  $(sha256sum "$archive" | cut -d' ' -f1)"
