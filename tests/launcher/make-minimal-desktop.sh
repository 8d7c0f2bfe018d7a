#!/usr/bin/env bash
# A clean Debian 12 system in a folder, for starting the packaged launcher in: debootstrap's
# minbase (no X, no Tk, no libcurl, no libzip) plus only the X client libraries every X desktop
# has (libX11 with its xcb, fontconfig with a font, freetype). Made once; later calls reuse it.
#
#   tests/launcher/make-minimal-desktop.sh <folder>
#
# Needs root and the Debian mirror this machine's apt uses (PARLOMI_DEBIAN_MIRROR overrides it).
set -euo pipefail
dir=$1
recipe=1  # raise when the package list changes
stamp=$dir/.parlomi-minimal-desktop-$recipe
[[ -f "$stamp" ]] && exit 0
[[ $(id -u) -eq 0 ]] || { echo "error: debootstrap and chroot need root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "error: apt-get install debootstrap" >&2; exit 1; }
mirror=${PARLOMI_DEBIAN_MIRROR:-$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list 2>/dev/null | grep -oE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' |
    head -1 | awk '{print $2}' || true)}
[[ -n "$mirror" ]] || { echo "error: no Debian mirror found; set PARLOMI_DEBIAN_MIRROR" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
    { tail -20 "$dir.debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$dir/etc/resolv.conf"
mount --bind /proc "$dir/proc"
trap 'umount -l "$dir/proc"' EXIT
chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends \
        libx11-6 libfontconfig1 libfreetype6 fonts-dejavu-core >/dev/null && apt-get clean'
touch "$stamp"
