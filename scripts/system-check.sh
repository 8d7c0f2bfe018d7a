#!/usr/bin/env bash
# The two ways in for people who do not build, checked on a clean Debian 12 system made with
# debootstrap (takes minutes and needs the Debian mirror this machine's apt uses; run as root):
#
#   scripts/system-check.sh <build dir> deb        cpack's .deb: apt-get install ./parlomi_*.deb,
#                                                  then `parlomi --version`
#   scripts/system-check.sh <build dir> launcher   the packaged launcher on a system with only
#                                                  X11 client libraries and Tk (plus the
#                                                  launcher's libcurl and libzip): it provisions
#                                                  the runtime from a loopback server, and the
#                                                  application starts and shows its window
#   scripts/system-check.sh <build dir> all        both (the default)
#
# PARLOMI_DEBIAN_MIRROR overrides the mirror; PARLOMI_CHECK_DIR keeps the systems in a folder of
# your choice (a debootstrapped system there is reused). Exit status 0 when every check passed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
what=${2:-all}
[[ $(id -u) -eq 0 ]] || { echo "error: debootstrap and chroot need root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "error: apt-get install debootstrap" >&2; exit 1; }

mirror=${PARLOMI_DEBIAN_MIRROR:-$(grep -rhoE '^(URIs:|deb) +https?://[^ ]+/debian\b' \
    /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null | head -1 | awk '{print $2}')}
[[ -n "$mirror" ]] || { echo "error: no Debian mirror found; set PARLOMI_DEBIAN_MIRROR" >&2; exit 1; }
work=${PARLOMI_CHECK_DIR:-$(mktemp -d /var/tmp/parlomi-system-check.XXXXXX)}
mkdir -p "$work"
mounted=()
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

# A fresh minimal system (minbase: no desktop, no X, no Qt), made once per name.
new_system() {
    local dir=$work/$1
    if [[ ! -f "$dir/.bootstrapped" ]]; then
        rm -rf "$dir"
        echo "== debootstrap bookworm into $dir ($mirror)"
        debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$work/$1-debootstrap.log"
        touch "$dir/.bootstrapped"
    fi
    for m in proc sys dev; do
        mountpoint -q "$dir/$m" || { mount --rbind "/$m" "$dir/$m"; mounted+=("$dir/$m"); }
    done
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    echo "$dir"
}

in_system() {
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

check_deb() {
    (cd "$build" && cpack -G DEB >/dev/null)
    local deb
    deb=$(ls -t "$build"/parlomi_*_amd64.deb | head -1)
    echo "== $deb"
    dpkg-deb -f "$deb" Depends
    local dir
    dir=$(new_system deb)
    cp "$deb" "$dir/root/"
    in_system "$dir" apt-get update -q >/dev/null
    in_system "$dir" apt-get install -y -q "/root/$(basename "$deb")" >"$work/deb-install.log"
    echo "apt-get install ./$(basename "$deb"): ok"
    in_system "$dir" parlomi --version
}

check_launcher() {
    local out=$work/launcher-files
    rm -rf "$out" && mkdir -p "$out"
    bash "$root/scripts/make-runtime-archive.sh" "$build" "$out/srv" "$build/parlomi"
    local archive digest port
    archive=$(ls "$out"/srv/*.zip)
    digest=$(sha256sum "$archive" | cut -d' ' -f1)
    bash "$root/scripts/make-packaged-launcher.sh" "$build/parlomi-launcher" "$build/parlomi" \
        "$out/parlomi-launcher"

    local dir
    dir=$(new_system launcher)
    in_system "$dir" apt-get update -q >/dev/null
    # X11 client libraries and Tk; the launcher itself also links libcurl and libzip.
    in_system "$dir" apt-get install -y -q --no-install-recommends \
        libx11-6 libx11-xcb1 libxcb1 libxext6 libxrender1 libxkbcommon-x11-0 \
        libtk8.6 libcurl4 libzip4 >"$work/launcher-install.log"

    # The display and the loopback server run outside; the system shares the network and
    # the X socket.
    exec 3>"$out/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    for _ in $(seq 100); do [[ -s "$out/display" ]] && break; sleep 0.1; done
    local display=:$(cat "$out/display")
    mkdir -p "$dir/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$dir/tmp/.X11-unix"
    mounted+=("$dir/tmp/.X11-unix")
    /usr/bin/python3 -m http.server 0 --bind 127.0.0.1 --directory "$out/srv" >"$out/http.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        port=$(grep -oE 'port [0-9]+' "$out/http.log" | awk '{print $2}' || true)
        [[ -n "$port" ]] && break
        sleep 0.1
    done

    local home=$dir/home/user
    rm -rf "$home" && mkdir -p "$home"
    cp "$out/parlomi-launcher" "$home/"
    printf 'RUNTIME_URL=http://127.0.0.1:%s/%s\nRUNTIME_SHA256=%s\n' "$port" \
        "$(basename "$archive")" "$digest" >"$home/parlomi-launcher.conf"
    echo "== packaged launcher in the clean system (DISPLAY=$display)"
    in_system "$dir" env DISPLAY="$display" HOME=/home/user XDG_RUNTIME_DIR=/tmp \
        /home/user/parlomi-launcher
    echo "launcher exit status: $?"
    local window=
    for _ in $(seq 300); do
        window=$(DISPLAY=$display xdotool search --onlyvisible --name Parlomi 2>/dev/null | head -1 || true)
        [[ -n "$window" ]] && break
        sleep 0.2
    done
    DISPLAY=$display import -window root "$work/launcher-screen.png" || true
    # Ends the application started in the system, found by its executable's path.
    local app_exe=$home/runtime/app/parlomi p
    for p in /proc/[0-9]*; do
        [[ "$(readlink "$p/exe" 2>/dev/null)" == "$app_exe" ]] && kill "${p#/proc/}" 2>/dev/null
    done
    if [[ -z "$window" ]]; then
        echo "FAIL: the application's window did not appear (screen: $work/launcher-screen.png)"
        return 1
    fi
    echo "application window: $(DISPLAY=$display xdotool getwindowname "$window")"
    echo "screen: $work/launcher-screen.png"
}

case "$what" in
    deb) check_deb ;;
    launcher) check_launcher ;;
    all) check_deb && check_launcher ;;
    *) echo "usage: $0 <build dir> [deb|launcher|all]" >&2; exit 2 ;;
esac
echo "PASS"
