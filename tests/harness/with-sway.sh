#!/usr/bin/env bash
# Runs one command inside a private headless sway session (a real Wayland compositor with the
# wlroots protocols: virtual keyboard, data control, layer shell) and tears it down afterwards,
# passing on the command's exit status. Exits 77 with a plain message when sway is missing.
#
# Compositors refuse to run as root: started as root, the session and the command run as the
# unprivileged user nobody (their files in a fresh folder that user owns).
#   SWAY_CONFIG_EXTRA="bindsym ..."   lines added to the session's configuration (\n between)
#   SWAY_AUDIO=audio                  also the harness's PulseAudio virtual microphone
#   SWAY_ARTIFACTS=DIR                what the command left in $SWAY_DIR/artifacts is copied there
# The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME, SWAY_DIR (the session's folder,
# screenshots go there) and no DISPLAY.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v sway >/dev/null; then
    echo "sway is not installed: skipping (apt-get install sway)"
    exit 77
fi
if [[ $(id -u) == 0 ]]; then
    # The compositor and the programs run as the user nobody, who must be able to reach this
    # script and every program and file the test names (a checkout in root's home is not).
    for path in "$0" "$@"; do
        if [[ -e "$path" ]] &&
            ! setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$path"; then
            echo "with-sway: skipping: the user nobody cannot read $path (put the checkout" \
                 "where other users may read it, or run the tests as an ordinary user)"
            exit 77
        fi
    done
    dir=$(mktemp -d /tmp/parlomi-sway.XXXXXX)
    chown 65534:65534 "$dir"
    chmod 755 "$dir"
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i LANG=C.UTF-8 PATH=/usr/bin:/bin HOME="$dir" SWAY_DIR="$dir" \
        SWAY_CONFIG_EXTRA="${SWAY_CONFIG_EXTRA:-}" SWAY_AUDIO="${SWAY_AUDIO:-}" \
        PARLOMI_HOME="$dir/parlomi-home" PARLOMI_LOG_LEVEL="${PARLOMI_LOG_LEVEL:-}" "$0" "$@"
    rc=$?
    if [[ -n "${SWAY_ARTIFACTS:-}" && -d "$dir/artifacts" ]]; then
        mkdir -p "$SWAY_ARTIFACTS" && cp -r "$dir/artifacts/." "$SWAY_ARTIFACTS/"
    fi
    [[ $rc == 0 ]] && rm -rf "$dir" || echo "with-sway: kept $dir for a look" >&2
    exit $rc
fi

export SWAY_DIR=${SWAY_DIR:-$(mktemp -d /tmp/parlomi-sway.XXXXXX)}
export HOME=${HOME:-$SWAY_DIR}
export XDG_RUNTIME_DIR=$SWAY_DIR/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
export DBUS_SESSION_BUS_ADDRESS=disabled:
cat >"$SWAY_DIR/config" <<CONF
output HEADLESS-1 resolution 1280x720 background #203040 solid_color
xwayland disable
default_border none
$(printf '%b\n' "${SWAY_CONFIG_EXTRA:-}")
CONF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    sway -c "$SWAY_DIR/config" >"$SWAY_DIR/sway.log" 2>&1 &
sway_pid=$!
cleanup() {
    [[ -n "${HARNESS_DIR:-}" ]] && harness_down
    kill "$sway_pid" 2>/dev/null
    wait "$sway_pid" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do
    for socket in "$XDG_RUNTIME_DIR"/wayland-*; do
        [[ -S "$socket" ]] && export WAYLAND_DISPLAY=$(basename "$socket") && break 2
    done
    sleep 0.05
done
if [[ -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "sway did not start:" >&2
    cat "$SWAY_DIR/sway.log" >&2
    exit 1
fi
export SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -1)
if [[ "${SWAY_AUDIO:-}" == audio ]]; then
    HARNESS_DIR=$SWAY_DIR/harness
    mkdir -p "$HARNESS_DIR"
    saved_runtime=$XDG_RUNTIME_DIR saved_home=$HOME
    . "$here/harness-env.sh"
    # The harness's audio only; the display is sway's.
    export XDG_RUNTIME_DIR=$saved_runtime HOME=$saved_home
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    mkdir -p "$XDG_RUNTIME_DIR/pulse"
    : >"$HARNESS_PIDS"
    pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false -n -F "$here/ci.pa" \
        --log-target=file:"$HARNESS_DIR/pulse.log" 2>/dev/null || true
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    "$here/feed-quiet-mic.sh" >>"$HARNESS_PIDS"
fi
"$@"
