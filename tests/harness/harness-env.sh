#!/usr/bin/env bash
# Source me. A private desktop for tests: Xvfb on a free display, a private PulseAudio with a
# virtual microphone that always delivers a quiet noise (as a real one does), optionally a window
# manager and a tray host.
#
#   . tests/harness/harness-env.sh
#   harness_up [none|matchbox-window-manager|openbox|icewm] [tray|notray] [noaudio]
#   speak "hello world"          # espeak-ng speech into the virtual microphone (real time)
#   play_into_mic file.wav       # any WAV file into the virtual microphone
#   harness_down
#
# Everything lives in $HARNESS_DIR (a fresh temporary folder unless set). A folder made here is
# removed by harness_down, unless HARNESS_KEEP=1 (with-harness.sh sets it when the command fails).
HARNESS_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -z "${HARNESS_DIR:-}" ]]; then
    HARNESS_DIR=$(mktemp -d /tmp/parlomi-harness.XXXXXX)
    HARNESS_OWNS_DIR=1
fi
export HARNESS_DIR
export HOME=$HARNESS_DIR/home
export XDG_RUNTIME_DIR=$HARNESS_DIR/home/run
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
export DBUS_SESSION_BUS_ADDRESS=disabled:
HARNESS_PIDS=$HARNESS_DIR/run.pids

harness_up() {
    local wm=${1:-none} tray=${2:-notray} audio=${3:-audio}
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    : >"$HARNESS_PIDS"

    local dpy_file=$HARNESS_DIR/display
    rm -f "$dpy_file"
    Xvfb -displayfd 3 -screen 0 "${HARNESS_SCREEN:-1280x800x24}" -nolisten tcp -noreset 3>"$dpy_file" >"$HARNESS_DIR/xvfb.log" 2>&1 &
    echo $! >>"$HARNESS_PIDS"
    local i
    for i in $(seq 200); do [[ -s "$dpy_file" ]] && break; sleep 0.05; done
    export DISPLAY=:$(tr -d '\n' <"$dpy_file")
    unset WAYLAND_DISPLAY  # an X11 desktop: the tests must not reach a compositor around them
    for i in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

    if [[ "$wm" != none ]]; then
        "$wm" >"$HARNESS_DIR/wm.log" 2>&1 &
        echo $! >>"$HARNESS_PIDS"
        sleep 0.5
    fi
    if [[ "$tray" == tray ]]; then
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            >"$HARNESS_DIR/trayer.log" 2>&1 &
        echo $! >>"$HARNESS_PIDS"
        sleep 0.5
    fi
    if [[ "$audio" != noaudio ]]; then
        pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false -n -F "$HARNESS_SRC/ci.pa" \
            --log-target=file:"$HARNESS_DIR/pulse.log" 2>/dev/null || true
        for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
        "$HARNESS_SRC/feed-quiet-mic.sh" >>"$HARNESS_PIDS"
    fi
}

speak() { espeak-ng --stdout "$*" | paplay --device=vmic_sink; }
play_into_mic() { paplay --device=vmic_sink "$1"; }

harness_down() {
    pactl exit 2>/dev/null || true
    if [[ -f "$HARNESS_PIDS" ]]; then
        tac "$HARNESS_PIDS" | while read -r p; do kill "$p" 2>/dev/null || true; done
        rm -f "$HARNESS_PIDS"
    fi
    if [[ "${HARNESS_OWNS_DIR:-0}" == 1 && "${HARNESS_KEEP:-0}" != 1 ]]; then
        rm -rf "$HARNESS_DIR"
    elif [[ "${HARNESS_OWNS_DIR:-0}" == 1 ]]; then
        echo "harness: kept $HARNESS_DIR for a look" >&2
    fi
}
