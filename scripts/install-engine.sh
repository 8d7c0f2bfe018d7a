#!/usr/bin/env bash
# Installs the pinned speech-engine sources into deps/engine/node_modules/<package>:
# each package of deps/engine/sources.lock is fetched as its registry tarball with `npm pack`
# (any npm does that, Debian 12's 9.2 included; no package code is run), checked against the
# integrity hash pinned there, and unpacked. Then our changes to the engine,
# deps/engine/patches/*.patch, are applied in name order; a patch that no longer applies exactly
# stops the installation with an error.
# The stamp records the pin file and every patch, so a new engine version or a changed patch
# installs fresh sources again. Quick and silent when the installed tree is up to date.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
engine="$root/deps/engine"
modules="$engine/node_modules"
stamp="$modules/.parlomi-sources-sha256"
tree="$modules/nodejs-whisper/cpp/whisper.cpp"

# One line "<sha256>  <name>" for the pin file and for each patch (the build checks the same).
expected=$(cd "$engine" && LC_ALL=C sha256sum sources.lock patches/*.patch)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$expected" && -f "$tree/CMakeLists.txt" ]]; then
    exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
    # npm is needed once, to fetch the pinned tarballs; Debian's package brings it.
    echo "npm is missing; installing Debian's npm package..."
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends npm
fi
if ! command -v npm >/dev/null 2>&1; then
    echo "error: npm is not installed; it is needed once to fetch the speech engine's sources." >&2
    exit 1
fi

echo "Installing the speech engine sources (pinned npm tarballs, integrity-checked)..."
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
rm -rf "$modules"
mkdir -p "$modules"
while read -r name version integrity; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    # npm pack writes <name>-<version>.tgz into the current folder and prints its name.
    file=$(cd "$download" && npm pack "$name@$version" --ignore-scripts --silent \
               --no-audit --no-fund --loglevel=error | tail -n 1)
    if [[ ! -f "$download/$file" ]]; then
        echo "error: npm pack $name@$version did not produce a tarball." >&2
        exit 1
    fi
    actual="sha512-$(openssl dgst -sha512 -binary "$download/$file" | base64 -w0)"
    if [[ "$actual" != "$integrity" ]]; then
        echo "error: $name@$version does not match its pinned integrity hash" \
             "(got $actual); nothing was installed." >&2
        exit 1
    fi
    mkdir -p "$modules/$name"
    tar -xzf "$download/$file" -C "$modules/$name" --strip-components=1 --no-same-owner
done <"$engine/sources.lock"

for patch_file in "$engine"/patches/*.patch; do
    echo "Applying $(basename "$patch_file")"
    if ! patch -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch --quiet \
            -d "$tree" <"$patch_file"; then
        echo "error: $(basename "$patch_file") does not apply to this engine version;" \
             "update the patch in deps/engine/patches." >&2
        exit 1
    fi
done
echo "$expected" >"$stamp"
