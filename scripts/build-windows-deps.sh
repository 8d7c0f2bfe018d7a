#!/usr/bin/env bash
# Builds the libraries the Windows build of Parlomi links against, with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix), from Debian's own source packages: qtbase (Core, Gui, Widgets,
# Network, Sql with SQLite, the windows platform plugin; as DLLs), PortAudio (MME and WASAPI),
# libcurl (Schannel), SQLite, libzip, libwebsockets and Tcl/Tk (static libraries).
#
# Each source package is pinned by its version and the SHA-256 of its .dsc; dpkg-source checks
# the tarballs against the checksums the .dsc lists. The result goes to a cache folder keyed by
# those pins, the patches and the recipe number below, built once per machine and reused:
#   ${XDG_CACHE_HOME:-~/.cache}/parlomi/windows-deps/<key>
# The folder's path is printed on the last line; the build configures against it
# (-DPARLOMI_WINDOWS_DEPS=<folder>). Usage:
#   scripts/build-windows-deps.sh            build unless cached, print the folder
#   scripts/build-windows-deps.sh --print    print the folder only (it may not exist yet)
# PARLOMI_JOBS sets the parallel jobs (default and at most 6).
# The sources come through apt: the script adds a deb-src entry for Debian 12 in a file of its
# own under /etc/apt/sources.list.d when none serves them (this needs root).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${PARLOMI_JOBS:-6}
((jobs > 6)) && jobs=6

# name, Debian source package, version, SHA-256 of the .dsc
sources=(
    "qtbase qt6-base 6.4.2+dfsg-10 1b4b5c8610a553d4211fa81e268b1a3b0a6339ae5444fdb7e60d7616da651970"
    "portaudio portaudio19 19.6.0-1.2 8b38648192c81a15a01b4873b3023ec4b076c878fb6772463755e4a451e196af"
    "curl curl 7.88.1-10+deb12u15 2744f12e3aef161c0361743fa1b318296b122e566e47f381e4a63320fbcc23f4"
    "sqlite3 sqlite3 3.40.1-2+deb12u2 ee3459ae9d00939741c7708fc1b8ce1bde12d8c3fb1dfa005bbbc8651d884e23"
    "libzip libzip 1.7.3-1 2b905c3e6277bb4ae62c4464c5c7bbbd6661715d5b3c0f94523c34df6d1f4d1e"
    "libwebsockets libwebsockets 4.1.6-3 5084ff62d072edd9f4d6740979cea07bf9a23c72ed8c869a5c2c1b51466c435d"
    "tcl tcl8.6 8.6.13+dfsg-2 7965fd63c4cb970d0f675f574f6730114c806139e433cb3589a428658fc4d0cd"
    "tk tk8.6 8.6.13-2 12783fea0125ef3e67a1a07b2b24f7e27329214394ca5b543bd38716a91d7a1e"
)
patches=$root/deps/windows/patches
# Raised whenever a change below changes what gets built.
recipe=1

key=$( { printf '%s\n' "${sources[@]}" "recipe $recipe"; cat "$patches"/*.patch; } |
    sha256sum | cut -c1-16)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/parlomi/windows-deps
out=$cache_root/$key
if [[ ${1:-} == --print ]]; then
    echo "$out"
    exit 0
fi
tk_resources=$out/share/tk8.6-rc
if [[ -f $out/.complete && -f $tk_resources/tk_base.rc ]]; then
    echo "Windows dependencies already built:"
    echo "$out"
    exit 0
fi

# A folder built before Tk's resources were kept gets them from Tk's pinned source (seconds).
fill_in_tk_resources=
[[ -f $out/.complete ]] && fill_in_tk_resources=1

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix dpkg-source cmake ninja \
    make tclsh /usr/lib/qt6/libexec/moc; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (see deps/apt-packages.txt)" >&2
        exit 1
    fi
done

work=$cache_root/$key.work
mkdir -p "$work/src" "$work/build" "$out"
log=$out/build-times.txt
started=$(date +%s)

host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib \
    RC=$host-windres WINDRES=$host-windres STRIP=$host-strip

# Qt as DLLs (the project's toolchain links programs statically), libraries looked up in $out.
toolchain=$work/toolchain.cmake
cat >"$toolchain" <<EOF
include($root/cmake/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(CMAKE_FIND_ROOT_PATH $out /usr/$host)
set(CMAKE_CROSSCOMPILING_EMULATOR "")
EOF
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_PREFIX_PATH="$out")

ensure_deb_src() {
    if apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Version: 6.4.2+dfsg-10$'; then
        return
    fi
    # The same archive and suite as the system's own packages, for their sources.
    local uri suite
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    if [[ -z $uri ]]; then
        uri=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
    fi
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    if [[ -z $uri || -z $suite ]]; then
        echo "cannot tell which archive this system's packages come from" >&2
        exit 1
    fi
    echo "Adding the sources of $uri $suite to apt" \
        "(/etc/apt/sources.list.d/parlomi-windows-src.sources)"
    cat >/etc/apt/sources.list.d/parlomi-windows-src.sources <<EOF
# Debian's source packages, from which scripts/build-windows-deps.sh builds the Windows libraries.
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update >/dev/null
}

# Fetches and unpacks one source package into $work/src/<name> (once).
unpack() {
    local name=$1 package version sum entry
    for entry in "${sources[@]}"; do
        read -r n package version sum <<<"$entry"
        [[ $n == "$name" ]] && break
    done
    local dir=$work/src/$name
    [[ -d $dir ]] && return
    local dl=$work/src/download
    mkdir -p "$dl"
    local dsc=$dl/${package}_${version#*:}.dsc
    if [[ ! -f $dsc ]]; then
        (cd "$dl" && apt-get source --download-only "$package=$version" >/dev/null)
    fi
    if ! echo "$sum  $dsc" | sha256sum --check --quiet; then
        echo "$dsc does not match its pinned checksum" >&2
        exit 1
    fi
    dpkg-source --require-strong-checksums -x "$dsc" "$dir.tmp" >/dev/null
    mv "$dir.tmp" "$dir"
}

# Runs one step unless it finished before; logs its wall time.
step() {
    local name=$1
    shift
    [[ -f $work/$name.done ]] && return
    local t0
    t0=$(date +%s)
    echo "== $name"
    # In the background, so that `set -e` holds inside the step.
    "$@" >"$work/$name.log" 2>&1 &
    wait $! || {
        echo "$name failed; its log: $work/$name.log" >&2
        tail -30 "$work/$name.log" >&2
        exit 1
    }
    echo "$name: $(($(date +%s) - t0)) s wall with $jobs jobs" | tee -a "$log"
    touch "$work/$name.done"
}

build_sqlite3() {
    unpack sqlite3
    local b=$work/build/sqlite3
    mkdir -p "$b"
    # The amalgamation, generated on the build machine (it needs tclsh).
    (cd "$b" && env -u CC -u CXX -u AR -u RANLIB "$work/src/sqlite3/configure" >/dev/null &&
        make sqlite3.c)
    mkdir -p "$out/include" "$out/lib" "$out/share/sqlite3"
    cp "$b/sqlite3.c" "$b/sqlite3.h" "$b/sqlite3ext.h" "$out/share/sqlite3/"
    cp "$b/sqlite3.h" "$b/sqlite3ext.h" "$out/include/"
    $CC -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 \
        -c "$b/sqlite3.c" -o "$b/sqlite3.o"
    rm -f "$out/lib/libsqlite3.a"
    $AR rcs "$out/lib/libsqlite3.a" "$b/sqlite3.o"
}

build_libzip() {
    unpack libzip
    cmake -S "$work/src/libzip" -B "$work/build/libzip" "${cmake_cross[@]}" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOC=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
        -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
    cmake --build "$work/build/libzip" -j"$jobs"
    cmake --install "$work/build/libzip"
}

build_libwebsockets() {
    unpack libwebsockets
    cmake -S "$work/src/libwebsockets" -B "$work/build/libwebsockets" "${cmake_cross[@]}" \
        -DLWS_WITH_SSL=OFF -DLWS_WITH_STATIC=ON -DLWS_WITH_SHARED=OFF -DLWS_WITHOUT_TESTAPPS=ON \
        -DLWS_WITH_MINIMAL_EXAMPLES=OFF -DLWS_WITH_ZLIB=OFF \
        -DLWS_WITH_ZIP_FOPS=OFF -DLWS_IPV6=ON -DLWS_WITH_LWSWS=OFF -DDISABLE_WERROR=ON \
        -DLWS_WITH_EXTERNAL_POLL=OFF
    cmake --build "$work/build/libwebsockets" -j"$jobs"
    cmake --install "$work/build/libwebsockets"
}

build_portaudio() {
    unpack portaudio
    local s=$work/src/portaudio
    if [[ ! -f $s/.parlomi-patched ]]; then
        patch -d "$s" -p1 <"$patches/portaudio19-mingw-wasapi.patch"
        touch "$s/.parlomi-patched"
    fi
    # Its makefile builds inside the source tree only.
    (cd "$s" && ./configure --host=$host --prefix="$out" --with-winapi=wmme,wasapi \
        --enable-static --disable-shared --without-jack --without-alsa --without-oss &&
        make -j"$jobs" && make install)
}

build_curl() {
    unpack curl
    cmake -S "$work/src/curl" -B "$work/build/curl" "${cmake_cross[@]}" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
        -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_DISABLE_LDAP=ON \
        -DCURL_DISABLE_LDAPS=ON -DUSE_WIN32_IDN=ON -DENABLE_UNICODE=ON -DCURL_USE_LIBPSL=OFF
    cmake --build "$work/build/curl" -j"$jobs"
    cmake --install "$work/build/curl"
}

build_tcl() {
    unpack tcl
    local b=$work/build/tcl
    mkdir -p "$b"
    (cd "$b" && "$work/src/tcl/win/configure" --host=$host --prefix="$out" --enable-64bit \
        --disable-shared --enable-threads && make -j"$jobs" && make install)
}

build_tk() {
    unpack tk
    local b=$work/build/tk
    mkdir -p "$b"
    (cd "$b" && "$work/src/tk/win/configure" --host=$host --prefix="$out" --enable-64bit \
        --disable-shared --enable-threads --with-tcl="$work/build/tcl" && make -j"$jobs" &&
        make install)
}

# Tk's resources (tk_base.rc with its cursors and the buttons bitmap): a program that links the
# static Tk compiles them in, or Tk stops at its first button or label.
install_tk_resources() {
    unpack tk
    rm -rf "$tk_resources"
    mkdir -p "$tk_resources"
    cp -r "$work/src/tk/win/rc/." "$tk_resources/"
}

build_qtbase() {
    unpack qtbase
    local s=$work/src/qtbase
    # Debian's repack leaves out Qt's copy of SQLite: the amalgamation built above fills it.
    mkdir -p "$s/src/3rdparty/sqlite"
    cp "$out"/share/sqlite3/sqlite3{.c,.h,ext.h} "$s/src/3rdparty/sqlite/"
    local features=()
    local f
    for f in sql_sqlite; do features+=(-DFEATURE_$f=ON); done
    # No pen tablets (the repack leaves out wintab), no D-Bus/ICU/GLib/zstd/OpenSSL (Schannel),
    # no SQL driver but SQLite, bundled third-party libraries, and no module we do not use.
    for f in tabletevent dbus icu glib zstd openssl system_sqlite sql_odbc sql_psql sql_mysql \
        sql_ibase sql_oci sql_db2 system_zlib system_png system_jpeg system_freetype \
        system_harfbuzz system_pcre2 system_doubleconversion testlib concurrent xml \
        printsupport; do
        features+=(-DFEATURE_$f=OFF)
    done
    cmake -S "$s" -B "$work/build/qtbase" "${cmake_cross[@]}" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_BENCHMARKS=OFF "${features[@]}"
    cmake --build "$work/build/qtbase" -j"$jobs"
    cmake --install "$work/build/qtbase"
}

ensure_deb_src
if [[ -n $fill_in_tk_resources ]]; then
    install_tk_resources
    rm -rf "$work"
    echo "Windows dependencies already built (Tk's resources added):"
    echo "$out"
    exit 0
fi
step sqlite3 build_sqlite3
step libzip build_libzip
step libwebsockets build_libwebsockets
step portaudio build_portaudio
step curl build_curl
step tcl build_tcl
step tk build_tk
step tk-resources install_tk_resources
step qtbase build_qtbase

# The CPU time of every step (user and system), from the shell's own account of its children.
times >"$work/times.txt"
echo "total: $(($(date +%s) - started)) s wall with $jobs jobs; CPU (user, system) of the steps:" \
    "$(tail -1 "$work/times.txt")" | tee -a "$log"
printf '%s\n' "${sources[@]}" >"$out/sources.txt"
touch "$out/.complete"
rm -rf "$work"
echo "Windows dependencies built:"
echo "$out"
