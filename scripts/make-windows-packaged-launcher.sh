#!/usr/bin/env bash
# Builds the packaged Windows launcher: parlomi-launcher.exe with a zip archive appended to it
# (see bootstrapper/payload.h), as make-packaged-launcher.sh does for Linux. The archive holds
# app_source/, the application tree: parlomi.exe (stripped), qt.conf (Qt's plugins in
# runtime\lib\qt6\plugins), the assets and the package manifest packages.txt; and tcltk/, the
# script library of the Tcl/Tk linked into the launcher (from the Windows libraries of
# scripts/build-windows-deps.sh). Built twice from the same inputs it is the same file.
#
#   scripts/make-windows-packaged-launcher.sh <parlomi-launcher.exe> <parlomi.exe> <output.exe>
#       [--assets <folder>] [--manifest <packages.txt>] [--add <file> <path in tree>]...
#
# The launcher's runtime address and digest are built in (CMake cache variables
# PARLOMI_RUNTIME_URL and PARLOMI_RUNTIME_SHA256 of the cmake/windows build). PARLOMI_WINDOWS_DEPS
# names the Windows libraries' folder (default: the one scripts/build-windows-deps.sh prints).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
launcher=$1 app=$2 output=$3
shift 3
assets=$root/assets
manifest=
extra=()
while (($#)); do
    case "$1" in
        --assets) assets=$2; shift 2 ;;
        --manifest) manifest=$2; shift 2 ;;
        --add) extra+=("$2" "$3"); shift 3 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
host=x86_64-w64-mingw32
deps=${PARLOMI_WINDOWS_DEPS:-$(bash "$root/scripts/build-windows-deps.sh" --print)}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tree=$stage/zip/app_source
mkdir -p "$tree"
cp "$app" "$tree/parlomi.exe"
chmod 755 "$tree/parlomi.exe"
$host-strip --strip-unneeded "$tree/parlomi.exe"
# strip stamps the time of the run into a program; the same build must give the same bytes.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
export SOURCE_DATE_EPOCH
/usr/bin/python3 "$root/scripts/reproducible-pe.py" "$tree/parlomi.exe"
printf '[Paths]\r\nPrefix=../lib/qt6\r\nPlugins=plugins\r\n' >"$tree/qt.conf"
mkdir -p "$tree/assets"
cp -r "$assets/." "$tree/assets/"
if [[ -n "$manifest" ]]; then
    cp "$manifest" "$tree/packages.txt"
else
    printf '# Optional runtime packages: <name> <file> <sha256>, one a line.\r\n' >"$tree/packages.txt"
fi
for ((i = 0; i < ${#extra[@]}; i += 2)); do
    mkdir -p "$(dirname "$tree/${extra[i + 1]}")"
    cp -r "${extra[i]}" "$tree/${extra[i + 1]}"
done

# Tcl/Tk's scripts: tcl8.6 (init.tcl, encodings), tcl8 (its modules, msgcat among them) and
# tk8.6 (without its demos).
[[ -f "$deps/lib/tcl8.6/init.tcl" && -f "$deps/lib/tk8.6/tk.tcl" ]] ||
    { echo "error: no Tcl/Tk scripts in $deps/lib" >&2; exit 1; }
mkdir -p "$stage/zip/tcltk"
cp -rL "$deps/lib/tcl8.6" "$deps/lib/tcl8" "$deps/lib/tk8.6" "$stage/zip/tcltk/"
rm -rf "$stage/zip/tcltk/tk8.6/demos"

payload=$stage/payload.zip
bash "$root/scripts/reproducible-zip.sh" "$stage/zip" "$payload"
cp "$launcher" "$output"
chmod u+w "$output"
$host-strip --strip-unneeded "$output"
/usr/bin/python3 "$root/scripts/reproducible-pe.py" "$output"
cat "$payload" >>"$output"
# Trailer: the payload's length as 8 little-endian bytes, then the marker.
/usr/bin/python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<Q", int(sys.argv[1])) + b"PLMPAYLD")' \
    "$(stat -c %s "$payload")" >>"$output"
chmod 755 "$output"
echo "packaged launcher: $output ($(du -h "$output" | cut -f1))"
