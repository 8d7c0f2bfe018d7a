#!/usr/bin/env bash
# Builds the static libcurl and libzip that the launcher links, from Debian 12's source packages,
# once per machine. Debian ships static Tcl/Tk, OpenSSL and zlib in their -dev packages, but its
# libcurl.a needs Kerberos and LDAP libraries that have no static form, and libzip has none at
# all; so these two are built here, with only what a download and an unzip need.
#
#   scripts/build-launcher-deps.sh            prints the prefix (include/, lib/) on its last line
#
# The prefix lies in ${PARLOMI_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parlomi-deps}, in a
# folder named by the source versions and the recipe, so a change of either builds anew.
# The sources are pinned by version and by the SHA-256 of their .dsc file; dpkg-source then
# checks every tarball against the .dsc.
set -euo pipefail

curl_version=7.88.1-10+deb12u15
curl_dsc_sha256=2744f12e3aef161c0361743fa1b318296b122e566e47f381e4a63320fbcc23f4
libzip_version=1.7.3-1
libzip_dsc_sha256=2b905c3e6277bb4ae62c4464c5c7bbbd6661715d5b3c0f94523c34df6d1f4d1e
recipe=1  # raise when the options below change

cache=${PARLOMI_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parlomi-deps}
prefix=$cache/launcher-curl-${curl_version}-libzip-${libzip_version}-r${recipe}
jobs=${PARLOMI_JOBS:-4}

if [[ -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
fi

have_source() {  # package version
    apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"
}

# apt-get source needs a deb-src line for Debian 12. Add one of our own when no configured
# source offers the pinned versions.
if ! have_source curl "$curl_version" || ! have_source libzip "$libzip_version"; then
    list=/etc/apt/sources.list.d/parlomi-launcher-src.sources
    if [[ ! -f "$list" ]]; then
        if [[ $(id -u) != 0 ]]; then
            echo "error: the Debian 12 source packages need a deb-src entry; run as root" >&2
            exit 1
        fi
        mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
            /etc/apt/sources.list.d/*.list 2>/dev/null |
            grep -oE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' | head -1 | awk '{print $2}' || true)
        [[ -n "$mirror" ]] || { echo "error: no Debian mirror in apt's sources" >&2; exit 1; }
        cat >"$list" <<EOF
# Debian 12's source packages, for the launcher's static libraries (scripts/build-launcher-deps.sh).
Types: deb-src
URIs: ${mirror%/}
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
    apt-get update -qq
fi
for pkg in "curl $curl_version" "libzip $libzip_version"; do
    set -- $pkg
    have_source "$1" "$2" || {
        echo "error: Debian's sources do not offer $1 $2 (any more): update the pin in $0" >&2
        exit 1
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt fetches as its own user
cd "$work"

fetch() {  # package version dsc-sha256
    (mkdir -p "$1" && cd "$1" && apt-get source -qq --download-only "$1=$2" >/dev/null)
    local dsc
    dsc=$(ls "$1"/*.dsc)
    echo "$3  $dsc" | sha256sum -c --quiet - || {
        echo "error: $dsc does not have the pinned SHA-256" >&2
        exit 1
    }
    dpkg-source -x "$dsc" "$1/src" >/dev/null 2>&1
}
fetch curl "$curl_version" "$curl_dsc_sha256"
fetch libzip "$libzip_version" "$libzip_dsc_sha256"

stage=$prefix.partial
rm -rf "$stage"
mkdir -p "$stage"

# libcurl: HTTP and HTTPS over OpenSSL with zlib, nothing else.
(
    cd curl/src
    ./configure -q --prefix="$stage" --disable-shared --enable-static --with-pic \
        --with-openssl --with-zlib --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
        --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb \
        --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
        --disable-ntlm --without-gssapi --without-libssh2 --without-libssh --without-librtmp \
        --without-libidn2 --without-libpsl --without-nghttp2 --without-nghttp3 --without-ngtcp2 \
        --without-brotli --without-zstd --without-libgsasl \
        --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --with-ca-path=/etc/ssl/certs \
        >/dev/null
    make -s -j"$jobs" -C lib >/dev/null
    make -s -C lib install >/dev/null
    make -s -C include install >/dev/null
)

# libzip: reading deflate archives; no encryption, no bzip2/xz/zstd, no tools.
cmake -S libzip/src -B libzip/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -Wno-dev \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
cmake --build libzip/build -j "$jobs" >/dev/null
cmake --install libzip/build >/dev/null

rm -rf "$prefix"
mv "$stage" "$prefix"
touch "$prefix/.complete"
echo "$prefix"
