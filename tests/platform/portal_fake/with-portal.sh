#!/usr/bin/env bash
# Runs one command with a private session bus on which the real portal frontend
# (xdg-desktop-portal) serves GlobalShortcuts and RemoteDesktop through the stand-in backends
# parlomi_test_portal_fake. Exits 77 with a plain message when the frontend is missing.
#   with-portal.sh FAKE_BACKEND COMMAND...
set -uo pipefail
fake=$1
shift
frontend=/usr/libexec/xdg-desktop-portal
if [[ ! -x $frontend ]] || ! command -v dbus-daemon >/dev/null; then
    echo "xdg-desktop-portal or dbus-daemon is not installed: skipping"
    exit 77
fi
dir=$(mktemp -d /tmp/parlomi-portal.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/portals" "$dir/run" && chmod 700 "$dir/run"
cat >"$dir/portals/parlomi.portal" <<PORTAL
[portal]
DBusName=org.freedesktop.impl.portal.desktop.parlomi
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts
UseIn=parlomi-test
PORTAL
cat >"$dir/portals/parlomirdp.portal" <<PORTAL
[portal]
DBusName=org.freedesktop.impl.portal.desktop.parlomirdp
Interfaces=org.freedesktop.impl.portal.RemoteDesktop
UseIn=parlomi-test
PORTAL
dbus-daemon --session --nofork --print-address=3 --address="unix:path=$dir/bus" 3>"$dir/address" &
pids+=($!)
for _ in $(seq 100); do [[ -s $dir/address ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$dir/address")
export XDG_RUNTIME_DIR=$dir/run XDG_CURRENT_DESKTOP=parlomi-test XDG_DESKTOP_PORTAL_DIR=$dir/portals
unset WAYLAND_DISPLAY DISPLAY
"$fake" >"$dir/fake.log" 2>&1 &
pids+=($!)
"$fake" remote-desktop >"$dir/fake-rdp.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q SERVING "$dir/fake.log" 2>/dev/null && grep -q SERVING "$dir/fake-rdp.log" 2>/dev/null &&
        break
    sleep 0.05
done
"$frontend" -r >"$dir/frontend.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
        /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.portal.GlobalShortcuts string:version >/dev/null 2>&1 && break
    sleep 0.05
done
"$@"
rc=$?
[[ $rc != 0 ]] && { echo "--- frontend"; cat "$dir/frontend.log"; echo "--- fake"; cat "$dir/fake.log"; } >&2
exit $rc
