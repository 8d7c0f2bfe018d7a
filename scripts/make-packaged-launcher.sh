#!/usr/bin/env bash
# Builds the packaged launcher: the launcher executable with the application tree appended to
# it as a zip archive (see bootstrapper/payload.h). The tree holds the application binary (its
# run path pointing at the runtime's library folder), qt.conf, the assets and the package
# manifest packages.txt.
#
#   scripts/make-packaged-launcher.sh <launcher> <application binary> <output file>
#       [--assets <folder>] [--manifest <packages.txt>] [--add <file> <path in tree>]...
#
# The launcher's runtime address and digest are built in (CMake cache variables
# PARLOMI_RUNTIME_URL and PARLOMI_RUNTIME_SHA256): build it for the archive you publish.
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

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp "$app" "$tree/parlomi"
chmod 755 "$tree/parlomi"
if head -c 4 "$tree/parlomi" | grep -q $'\x7fELF'; then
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

payload=$(mktemp)
rm -f "$payload"
(cd "$tree" && zip -q -r -X "$payload" .)
cp "$launcher" "$output"
cat "$payload" >>"$output"
# Trailer: the payload's length as 8 little-endian bytes, then the marker.
/usr/bin/python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<Q", int(sys.argv[1])) + b"PLMPAYLD")' \
    "$(stat -c %s "$payload")" >>"$output"
rm -f "$payload"
chmod 755 "$output"
echo "packaged launcher: $output ($(du -h "$output" | cut -f1))"
