#!/usr/bin/env bash
# Runs one command inside a private headless GNOME-like session: mutter (a virtual monitor, no
# X11) on its own session bus, with the real desktop portal (xdg-desktop-portal) and its GNOME
# backend (xdg-desktop-portal-gnome), then tears it down and passes on the command's exit
# status. Exits 77 with a plain message when mutter or the portals are missing.
#
# Compositors refuse to run as root: started as root, the session and the command run as the
# unprivileged user nobody (their files in a fresh folder that user owns).
#   MUTTER_APPROVE=approve|refuse   answers each dialog of the portal's GNOME backend as a user
#                                   at the keyboard would (Space, Alt+S / Escape), keys pressed
#                                   through mutter's own remote-desktop API once the dialog has
#                                   the keyboard focus (the command may write another answer
#                                   into $MUTTER_DIR/answer)
#   MUTTER_KEYS=PROGRAM             parlomi_test_mutter_keys: the session's keyboard (needed by
#                                   MUTTER_APPROVE); the command presses keys by writing their
#                                   names into the pipe $MUTTER_DIR/keys ("ctrl+a Escape")
#   MUTTER_FAKE=PROGRAM             parlomi_test_portal_fake, serving stand-in backends beside
#                                   GNOME's: MUTTER_FAKE_PORTALS="shortcuts" (GlobalShortcuts,
#                                   which GNOME 43 lacks) and/or "remote-desktop" (replaces
#                                   GNOME's RemoteDesktop), or "frontend" alone (a stand-in for
#                                   the portal itself, with the remembered approvals of newer
#                                   portals, instead of the real one and GNOME's backend)
#   MUTTER_AUDIO=audio              also the harness's PulseAudio virtual microphone
# The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME, DBUS_SESSION_BUS_ADDRESS, MUTTER_DIR
# (the session's folder, with the logs: mutter.log, portal.log, portal-gnome.log, approver.log)
# and no DISPLAY.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
frontend=/usr/libexec/xdg-desktop-portal
backend=/usr/libexec/xdg-desktop-portal-gnome
for need in mutter dbus-daemon "$frontend" "$backend"; do
    if ! command -v "$need" >/dev/null; then
        echo "$need is not installed: skipping (apt-get install mutter xdg-desktop-portal-gnome)"
        exit 77
    fi
done
if [[ $(id -u) == 0 ]]; then
    # The session and the programs run as the user nobody, who must be able to reach this
    # script and every program and file the test names (a checkout in root's home is not).
    for path in "$0" "$@" ${MUTTER_KEYS:-} ${MUTTER_FAKE:-}; do
        if [[ -e "$path" ]] &&
            ! setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$path"; then
            echo "with-mutter: skipping: the user nobody cannot read $path (put the checkout" \
                 "where other users may read it, or run the tests as an ordinary user)"
            exit 77
        fi
    done
    dir=$(mktemp -d /tmp/parlomi-mutter.XXXXXX)
    chown 65534:65534 "$dir"
    chmod 755 "$dir"
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i LANG=C.UTF-8 PATH=/usr/bin:/bin HOME="$dir" MUTTER_DIR="$dir" \
        MUTTER_APPROVE="${MUTTER_APPROVE:-}" MUTTER_KEYS="${MUTTER_KEYS:-}" \
        MUTTER_FAKE="${MUTTER_FAKE:-}" MUTTER_FAKE_PORTALS="${MUTTER_FAKE_PORTALS:-}" \
        MUTTER_AUDIO="${MUTTER_AUDIO:-}" PARLOMI_HOME="$dir/parlomi-home" \
        PARLOMI_LOG_LEVEL="${PARLOMI_LOG_LEVEL:-}" "$0" "$@"
    rc=$?
    [[ $rc == 0 ]] && rm -rf "$dir" || echo "with-mutter: kept $dir for a look" >&2
    exit $rc
fi

export MUTTER_DIR=${MUTTER_DIR:-$(mktemp -d /tmp/parlomi-mutter.XXXXXX)}
export HOME=${HOME:-$MUTTER_DIR}
export XDG_RUNTIME_DIR=$MUTTER_DIR/run
mkdir -p "$XDG_RUNTIME_DIR" "$MUTTER_DIR/portals" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
pids=()
cleanup() {
    [[ -n "${HARNESS_DIR:-}" ]] && harness_down
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
}
trap cleanup EXIT
fail_start() {
    echo "with-mutter: $1 did not start:" >&2
    cat "$MUTTER_DIR/$2" >&2
    exit 1
}

dbus-daemon --session --nofork --print-address=3 --address="unix:path=$MUTTER_DIR/bus" \
    3>"$MUTTER_DIR/bus.address" 2>"$MUTTER_DIR/bus.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $MUTTER_DIR/bus.address ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$MUTTER_DIR/bus.address")
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland

mutter --headless --wayland --no-x11 --virtual-monitor 1280x720 --wayland-display=mutter-0 \
    >"$MUTTER_DIR/mutter.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -S $XDG_RUNTIME_DIR/mutter-0 ]] && break; sleep 0.05; done
[[ -S $XDG_RUNTIME_DIR/mutter-0 ]] || fail_start mutter mutter.log
export WAYLAND_DISPLAY=mutter-0
# A keyboard for the whole session: mutter gives no window the keyboard focus while its seat
# has none. It presses what is written into $MUTTER_DIR/keys (MUTTER_KEYS names the program).
if [[ -n "${MUTTER_KEYS:-}" ]]; then
    mkfifo "$MUTTER_DIR/keys"
    "$MUTTER_KEYS" --serve "$MUTTER_DIR/keys" >"$MUTTER_DIR/keys.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q READY "$MUTTER_DIR/keys.log" && break; sleep 0.05; done
    grep -q READY "$MUTTER_DIR/keys.log" || fail_start "the session's keyboard" keys.log
fi
# Services the bus starts on demand (the portal's GTK backend, the document portal) see the
# session's display too.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR \
    >/dev/null 2>&1 || true

# The portal files: GNOME's, without what a stand-in backend serves instead.
fakes=" ${MUTTER_FAKE_PORTALS:-} "
gnome_interfaces=$(sed -n 's/^Interfaces=//p' /usr/share/xdg-desktop-portal/portals/gnome.portal)
if [[ $fakes == *" remote-desktop "* ]]; then
    gnome_interfaces=${gnome_interfaces//org.freedesktop.impl.portal.RemoteDesktop;/}
fi
printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\nInterfaces=%s\nUseIn=gnome\n' \
    "$gnome_interfaces" >"$MUTTER_DIR/portals/gnome.portal"
cp /usr/share/xdg-desktop-portal/portals/gtk.portal "$MUTTER_DIR/portals/" 2>/dev/null
fake_args=()
if [[ $fakes == *" shortcuts "* ]]; then
    printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.parlomi\nInterfaces=%s\nUseIn=gnome\n' \
        org.freedesktop.impl.portal.GlobalShortcuts >"$MUTTER_DIR/portals/parlomi.portal"
    fake_args+=(shortcuts)
fi
if [[ $fakes == *" remote-desktop "* ]]; then
    printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.parlomirdp\nInterfaces=%s\nUseIn=gnome\n' \
        org.freedesktop.impl.portal.RemoteDesktop >"$MUTTER_DIR/portals/parlomirdp.portal"
    fake_args+=(remote-desktop)
fi
for kind in "${fake_args[@]}"; do
    mode=()
    [[ $kind == remote-desktop ]] && mode=(remote-desktop)
    "$MUTTER_FAKE" "${mode[@]}" >"$MUTTER_DIR/fake-$kind.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q SERVING "$MUTTER_DIR/fake-$kind.log" && break; sleep 0.05; done
    grep -q SERVING "$MUTTER_DIR/fake-$kind.log" || fail_start "the stand-in $kind" "fake-$kind.log"
done

if [[ $fakes == " frontend " ]]; then
    "$MUTTER_FAKE" frontend >"$MUTTER_DIR/fake-frontend.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q SERVING "$MUTTER_DIR/fake-frontend.log" && break; sleep 0.05; done
    grep -q SERVING "$MUTTER_DIR/fake-frontend.log" || fail_start "the stand-in portal" fake-frontend.log
else
    # The GNOME backend shows its dialogs as Wayland windows of mutter; its Wayland traffic tells
    # the approver when a dialog has the keyboard focus.
    WAYLAND_DEBUG=client "$backend" -r >"$MUTTER_DIR/portal-gnome.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
        gdbus introspect --session --dest org.freedesktop.impl.portal.desktop.gnome \
            --object-path /org/freedesktop/portal/desktop >/dev/null 2>&1 && break
        sleep 0.05
    done
    XDG_DESKTOP_PORTAL_DIR=$MUTTER_DIR/portals "$frontend" -r -v >"$MUTTER_DIR/portal.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
        gdbus call --session --dest org.freedesktop.portal.Desktop \
            --object-path /org/freedesktop/portal/desktop \
            --method org.freedesktop.DBus.Properties.Get \
            org.freedesktop.portal.RemoteDesktop version >/dev/null 2>&1 && break
        sleep 0.05
    done
fi

if [[ -n "${MUTTER_APPROVE:-}" ]]; then
    # Each time a window of the GNOME backend gets the keyboard focus (a wl_keyboard.enter in
    # its traffic), the dialog is answered.
    # The command may change the answer on the way by writing it into $MUTTER_DIR/answer.
    echo "$MUTTER_APPROVE" >"$MUTTER_DIR/answer"
    (
        seen=0
        while sleep 0.1; do
            entered=$(grep -c 'wl_keyboard@[0-9]*\.enter(' "$MUTTER_DIR/portal-gnome.log")
            if ((entered > seen)); then
                seen=$entered
                if [[ $(cat "$MUTTER_DIR/answer") == approve ]]; then
                    answer=(space 300 alt+s)
                else
                    answer=(Escape)
                fi
                sleep 0.5  # the dialog is drawn and ready for keys
                echo "dialog $seen: ${answer[*]}"
                echo "${answer[*]}" >"$MUTTER_DIR/keys"
            fi
        done
    ) >"$MUTTER_DIR/approver.log" 2>&1 &
    pids+=($!)
fi

if [[ "${MUTTER_AUDIO:-}" == audio ]]; then
    HARNESS_DIR=$MUTTER_DIR/harness
    mkdir -p "$HARNESS_DIR"
    saved_runtime=$XDG_RUNTIME_DIR saved_home=$HOME saved_bus=$DBUS_SESSION_BUS_ADDRESS
    . "$here/harness-env.sh"
    # The harness's audio only; the display and the bus are the session's.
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
rc=$?
if [[ $rc != 0 && $rc != 77 ]]; then
    for log in approver.log portal.log; do
        [[ -f $MUTTER_DIR/$log ]] && { echo "--- $log"; tail -n 40 "$MUTTER_DIR/$log"; } >&2
    done
fi
exit $rc
