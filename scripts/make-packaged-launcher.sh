#!/usr/bin/env bash
# Builds the packaged launcher: the launcher executable with a zip archive appended to it (see
# bootstrapper/payload.h). The archive holds app_source/, the application tree: the application
# binary, stripped, its run path pointing at the runtime's library folder, qt.conf, the assets and
# the package manifest packages.txt; and tcltk/, the script library of the launcher's Tcl/Tk.
# Built twice from the same inputs it is the same file (scripts/reproducible-zip.sh).
#
#   scripts/make-packaged-launcher.sh <launcher> <application binary> <output file>
#       [--assets <folder>] [--manifest <packages.txt>] [--add <file> <path in tree>]...
#       [--keep-debug <file>]    the application's debug information, linked from it
#
# The launcher's runtime address and digest are built in (CMake cache variables
# PARLOMI_RUNTIME_URL and PARLOMI_RUNTIME_SHA256): build it for the archive you publish.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
launcher=$1 app=$2 output=$3
shift 3
assets=$root/assets
manifest=
debug_file=
extra=()
while (($#)); do
    case "$1" in
        --assets) assets=$2; shift 2 ;;
        --manifest) manifest=$2; shift 2 ;;
        --add) extra+=("$2" "$3"); shift 3 ;;
        --keep-debug) debug_file=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

bash "$root/scripts/require-portable-engine.sh" "$app" "a packaged launcher"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tree=$stage/zip/app_source
mkdir -p "$tree"
cp "$app" "$tree/parlomi"
chmod 755 "$tree/parlomi"
if head -c 4 "$tree/parlomi" | grep -q $'\x7fELF'; then
    if [[ -n "$debug_file" ]]; then
        mkdir -p "$(dirname "$debug_file")"
        objcopy --only-keep-debug "$tree/parlomi" "$debug_file"
    fi
    strip --strip-unneeded "$tree/parlomi"
    if [[ -n "$debug_file" ]]; then
        objcopy --add-gnu-debuglink="$debug_file" "$tree/parlomi"
    fi
    # runtime/app/parlomi finds its libraries in runtime/lib.
    patchelf --set-rpath '$ORIGIN/../lib' "$tree/parlomi"
fi
cat >"$tree/qt.conf" <<'CONF'
[Paths]
Prefix=../lib/qt6
Plugins=plugins
CONF
mkdir -p "$tree/assets"
cp -r "$assets/." "$tree/assets/"
if [[ -n "$manifest" ]]; then
    cp "$manifest" "$tree/packages.txt"
else
    printf '# Optional runtime packages: <name> <file> <sha256>, one a line.\n' >"$tree/packages.txt"
fi
for ((i = 0; i < ${#extra[@]}; i += 2)); do
    mkdir -p "$(dirname "$tree/${extra[i + 1]}")"
    cp -r "${extra[i]}" "$tree/${extra[i + 1]}"
done

# The script library of the Tcl/Tk the launcher links (libtcl8.6 and libtk8.6 install it there).
tcltk=${PARLOMI_TCLTK_SCRIPTS:-/usr/share/tcltk}
[[ -f "$tcltk/tcl8.6/init.tcl" && -f "$tcltk/tk8.6/tk.tcl" ]] ||
    { echo "error: no Tcl/Tk scripts in $tcltk" >&2; exit 1; }
mkdir -p "$stage/zip/tcltk"
cp -rL "$tcltk/tcl8.6" "$tcltk/tk8.6" "$stage/zip/tcltk/"

payload=$stage/payload.zip
bash "$root/scripts/reproducible-zip.sh" "$stage/zip" "$payload"
cp "$launcher" "$output"
chmod u+w "$output"
strip --strip-unneeded "$output"
cat "$payload" >>"$output"
# Trailer: the payload's length as 8 little-endian bytes, then the marker.
/usr/bin/python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<Q", int(sys.argv[1])) + b"PLMPAYLD")' \
    "$(stat -c %s "$payload")" >>"$output"
chmod 755 "$output"
echo "packaged launcher: $output ($(du -h "$output" | cut -f1))"
