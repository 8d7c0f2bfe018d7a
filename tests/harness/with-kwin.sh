#!/usr/bin/env bash
# Runs one command inside a private headless KWin session (KDE Plasma's compositor, its virtual
# backend, OpenGL through Mesa's software renderer) on a private session bus, where KWin itself
# serves KDE's shortcut service (org.kde.kglobalaccel), and tears it down afterwards, passing
# on the command's exit status. Exits 77 with a plain message when KWin is missing.
#
# KWin's permission checks are off in this session, so that the test's own clients may inject
# input (fake input) and take screenshots (org.kde.KWin /Screenshot).
# Compositors refuse to run as root: started as root, the session and the command run as the
# unprivileged user nobody (their files in a fresh folder that user owns).
#   KWIN_AUDIO=audio          also the harness's PulseAudio virtual microphone
#   KWIN_ARTIFACTS=DIR        what the command left in $KWIN_DIR/artifacts is copied there
# The command sees WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME, KWIN_DIR
# (the session's folder) and no DISPLAY.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kwin=$(command -v kwin_wayland || true)
if [[ -z "$kwin" ]] || ! command -v dbus-daemon >/dev/null; then
    echo "kwin_wayland or dbus-daemon is not installed: skipping" \
         "(apt-get install kwin-wayland dbus-daemon)"
    exit 77
fi
if [[ $(id -u) == 0 ]]; then
    # The compositor and the programs run as the user nobody, who must be able to reach this
    # script and every program and file the test names (a checkout in root's home is not).
    for path in "$0" "$@"; do
        if [[ -e "$path" ]] &&
            ! setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$path"; then
            echo "with-kwin: skipping: the user nobody cannot read $path (put the checkout" \
                 "where other users may read it, or run the tests as an ordinary user)"
            exit 77
        fi
    done
    dir=$(mktemp -d /tmp/parlomi-kwin.XXXXXX)
    chown 65534:65534 "$dir"
    chmod 755 "$dir"
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i LANG=C.UTF-8 PATH=/usr/bin:/bin HOME="$dir" KWIN_DIR="$dir" \
        KWIN_AUDIO="${KWIN_AUDIO:-}" \
        PARLOMI_HOME="$dir/parlomi-home" PARLOMI_LOG_LEVEL="${PARLOMI_LOG_LEVEL:-}" "$0" "$@"
    rc=$?
    if [[ -n "${KWIN_ARTIFACTS:-}" && -d "$dir/artifacts" ]]; then
        mkdir -p "$KWIN_ARTIFACTS" && cp -r "$dir/artifacts/." "$KWIN_ARTIFACTS/"
    fi
    [[ $rc == 0 ]] && rm -rf "$dir" || echo "with-kwin: kept $dir for a look" >&2
    exit $rc
fi

export KWIN_DIR=${KWIN_DIR:-$(mktemp -d /tmp/parlomi-kwin.XXXXXX)}
export HOME=${HOME:-$KWIN_DIR}
export XDG_RUNTIME_DIR=$KWIN_DIR/run
mkdir -p "$XDG_RUNTIME_DIR" "$KWIN_DIR/config" && chmod 700 "$XDG_RUNTIME_DIR"
export XDG_CONFIG_HOME=$KWIN_DIR/config
unset DISPLAY WAYLAND_DISPLAY
bus_pid_file=$KWIN_DIR/bus.pid
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 \
                           3>"$bus_pid_file")
export DBUS_SESSION_BUS_ADDRESS
# The packaged kwin_wayland carries a file capability that an unprivileged exec may refuse: a
# copy without it runs the same program.
cp "$kwin" "$KWIN_DIR/kwin_wayland"
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 KWIN_COMPOSE=O2 \
    "$KWIN_DIR/kwin_wayland" --virtual --no-lockscreen --socket kwin-0 --width 1280 \
    --height 720 >"$KWIN_DIR/kwin.log" 2>&1 &
kwin_pid=$!
cleanup() {
    [[ -n "${HARNESS_DIR:-}" ]] && harness_down
    kill "$kwin_pid" 2>/dev/null
    wait "$kwin_pid" 2>/dev/null
    kill "$(cat "$bus_pid_file")" 2>/dev/null
}
trap cleanup EXIT
# Serving once its socket is there and its shortcut service is on the bus.
for _ in $(seq 200); do
    if [[ -S "$XDG_RUNTIME_DIR/kwin-0" ]] &&
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.kde.kglobalaccel 2>/dev/null |
        grep -q 'boolean true'; then
        export WAYLAND_DISPLAY=kwin-0
        break
    fi
    sleep 0.05
done
if [[ -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "KWin did not start:" >&2
    cat "$KWIN_DIR/kwin.log" >&2
    exit 1
fi
if [[ "${KWIN_AUDIO:-}" == audio ]]; then
    HARNESS_DIR=$KWIN_DIR/harness
    mkdir -p "$HARNESS_DIR"
    saved_runtime=$XDG_RUNTIME_DIR saved_home=$HOME saved_bus=$DBUS_SESSION_BUS_ADDRESS
    . "$here/harness-env.sh"
    # The harness's audio only; the display and the session bus are KWin's.
    export XDG_RUNTIME_DIR=$saved_runtime HOME=$saved_home DBUS_SESSION_BUS_ADDRESS=$saved_bus
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    mkdir -p "$XDG_RUNTIME_DIR/pulse"
    : >"$HARNESS_PIDS"
    pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false -n -F "$here/ci.pa" \
        --log-target=file:"$HARNESS_DIR/pulse.log" 2>/dev/null || true
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    "$here/feed-quiet-mic.sh" >>"$HARNESS_PIDS"
fi
"$@"
