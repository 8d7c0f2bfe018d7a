#!/usr/bin/env bash
# Runs one command with a private session bus on which parlomi_test_portal_fake stands in for
# the desktop portal itself, with the RemoteDesktop of newer portals than Debian 12's (remembered
# approvals). Exits 77 with a plain message when dbus-daemon is missing.
#   with-fake-frontend.sh FAKE COMMAND...
set -uo pipefail
fake=$1
shift
if ! command -v dbus-daemon >/dev/null; then
    echo "dbus-daemon is not installed: skipping"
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
dbus-daemon --session --nofork --print-address=3 --address="unix:path=$dir/bus" 3>"$dir/address" &
pids+=($!)
for _ in $(seq 100); do [[ -s $dir/address ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$dir/address")
unset WAYLAND_DISPLAY DISPLAY
"$fake" frontend >"$dir/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q SERVING "$dir/fake.log" 2>/dev/null && break; sleep 0.05; done
"$@"
rc=$?
[[ $rc != 0 ]] && { echo "--- fake"; cat "$dir/fake.log"; } >&2
exit $rc
