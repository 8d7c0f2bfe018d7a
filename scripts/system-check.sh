#!/usr/bin/env bash
# Every way into Parlomi, checked on clean Debian 12 systems made with debootstrap (minbase: no
# desktop, no X, no Qt, no locale). Needs root and the Debian mirror this machine's apt uses;
# takes long (the first build on 2 CPUs is most of an hour).
#
#   scripts/system-check.sh readme [runs]       a fresh clone of this checkout's HEAD; the README's
#                                                two commands as a new user runs them, limited to 2
#                                                CPUs, with no locale set and Debian's own npm:
#                                                `bash scripts/test.sh` `runs` times (default 2; the
#                                                first one installs and builds everything), then
#                                                `bash scripts/run.sh`, whose window must appear
#   scripts/system-check.sh deb <build dir>      cpack's .deb installed with
#                                                `apt-get install ./parlomi_*.deb`; `parlomi` starts
#                                                and shows its window
#   scripts/system-check.sh launcher <build dir> the packaged launcher on a system with only the
#                                                libraries the README names (its ctest
#                                                launcher_system): it provisions the runtime from a
#                                                loopback server and the application shows its window
#   scripts/system-check.sh all <build dir>      all three
#
# Prints each step's time and result, and "PASS" last when every check passed; exits non-zero on
# the first failure. Removes every mount it made, also when it fails or is interrupted.
# PARLOMI_DEBIAN_MIRROR overrides the mirror. PARLOMI_CHECK_DIR is the work folder (default: a
# new one under /var/tmp); the pristine debootstrapped system in it is reused, every check gets a
# fresh copy of it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
    echo "usage: $0 readme [runs] | deb <build dir> | launcher <build dir> | all <build dir>" >&2
    exit 2
}
what=${1:-}
case "$what" in
    readme) runs=${2:-2} ;;
    deb | launcher | all)
        [[ -n "${2:-}" ]] || usage
        build=$(cd "$2" && pwd)
        runs=2
        ;;
    *) usage ;;
esac
[[ $(id -u) -eq 0 ]] || { echo "error: debootstrap and chroot need root" >&2; exit 1; }
for tool in debootstrap Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "error: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

# The first Debian archive apt knows (one of the two places may be missing: grep's status is
# not the answer).
mirror=${PARLOMI_DEBIAN_MIRROR:-$( (grep -rhoE '^(URIs:|deb) +https?://[^ ]+/debian\b' \
    /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null || true) | head -1 | awk '{print $2}')}
[[ -n "$mirror" ]] || { echo "error: no Debian mirror found; set PARLOMI_DEBIAN_MIRROR" >&2; exit 1; }
work=${PARLOMI_CHECK_DIR:-$(mktemp -d /var/tmp/parlomi-system-check.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)

mounted=()
pids=()
cleanup() {
    local pid i
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null || true
    done
    mounted=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*"
    exit 1
}

note() { echo "== $*"; }

# `timed LABEL LOG COMMAND...`: runs the command with its output in LOG and prints its wall time
# and exit status; returns that status.
timed() {
    local label=$1 log=$2 start status=0
    shift 2
    start=$(date +%s)
    "$@" >"$log" 2>&1 || status=$?
    echo "   $label: $(($(date +%s) - start)) s, exit status $status"
    return "$status"
}

# The pristine system, made once; `system NAME` copies it to $work/NAME and mounts what a chroot
# needs. Sets the global `sys` (not printed: callers must not capture it with $(...), which
# would run it in a subshell that forgets the mounts).
pristine=$work/pristine
system() {
    if [[ ! -f "$pristine/.bootstrapped" ]]; then
        rm -rf "$pristine"
        note "debootstrap --variant=minbase bookworm ($mirror)"
        timed debootstrap "$work/debootstrap.log" \
            debootstrap --variant=minbase bookworm "$pristine" "$mirror" || fail debootstrap
        touch "$pristine/.bootstrapped"
    fi
    sys=$work/$1
    rm -rf "$sys"
    cp -a "$pristine" "$sys"
    local m
    for m in proc sys dev; do
        mount --rbind "/$m" "$sys/$m"
        mount --make-rslave "$sys/$m"
        mounted+=("$sys/$m")
    done
    cp /etc/resolv.conf "$sys/etc/resolv.conf"
}

# Runs a command in the system as a new user's shell would: an empty environment, no locale.
# Only the extra certificate file this machine's network needs (a proxy's authority, which
# Node.js does not take from the system store) is passed on.
in_system() {
    chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
        DEBIAN_FRONTEND=noninteractive ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS} \
        "$@"
}

# The certificate authorities this machine added to its own (a proxy's), so that the system
# reaches the same package registries as this machine does.
trust_like_this_machine() {
    in_system apt-get install -y -q --no-install-recommends ca-certificates >>"$work/$1-apt.log"
    if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
        cp /usr/local/share/ca-certificates/*.crt "$sys/usr/local/share/ca-certificates/"
        in_system update-ca-certificates >>"$work/$1-apt.log" 2>&1
    fi
}

# A display outside the system, its socket shared with it; sets the global `display`.
display=
start_display() {
    [[ -n "$display" ]] && return 0
    local fd_file=$work/display
    rm -f "$fd_file"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fd_file" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    local _
    for _ in $(seq 100); do [[ -s "$fd_file" ]] && break; sleep 0.1; done
    [[ -s "$fd_file" ]] || fail "Xvfb did not start"
    display=:$(cat "$fd_file")
}
share_display() {
    start_display
    mkdir -p "$sys/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$sys/tmp/.X11-unix"
    mounted+=("$sys/tmp/.X11-unix")
}

# Waits up to 60 s for a visible window whose name contains $1; saves a screenshot to $2.
expect_window() {
    local name=$1 shot=$2 window= _
    for _ in $(seq 300); do
        window=$(DISPLAY=$display xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1 || true)
        [[ -n "$window" ]] && break
        sleep 0.2
    done
    DISPLAY=$display import -window root "$shot" 2>/dev/null || true
    [[ -n "$window" ]] || fail "no window named \"$name\" appeared (screen: $shot)"
    echo "   window: \"$(DISPLAY=$display xdotool getwindowname "$window")\" (screen: $shot)"
}

# Ends the processes whose executable lies below the folder $1.
kill_below() {
    local p exe
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null || true)
        [[ "$exe" == "$1"/* ]] && kill "${p#/proc/}" 2>/dev/null || true
    done
}

check_readme() {
    note "the README's commands in a fresh clone (2 CPUs, no locale, Debian's npm)"
    system readme
    # The system has what debootstrap gives and git, which a user who cloned the project has.
    in_system apt-get update -q >"$work/readme-apt.log"
    in_system apt-get install -y -q --no-install-recommends git >>"$work/readme-apt.log"
    trust_like_this_machine readme
    git clone -q --no-local "$root" "$sys/root/parlomi"
    echo "   commit $(git -C "$sys/root/parlomi" rev-parse --short HEAD)"
    # The first two CPUs this script may use.
    local cpus
    cpus=$(/usr/bin/python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
    local run failed=0
    for ((run = 1; run <= runs; run++)); do
        timed "bash scripts/test.sh, run $run (CPUs $cpus)" "$work/readme-test-$run.log" \
            in_system taskset -c "$cpus" bash -c 'cd /root/parlomi && bash scripts/test.sh' ||
            failed=1
        grep -E 'tests passed|tests failed|Failed|\*\*\*' "$work/readme-test-$run.log" | tail -8 | sed 's/^/   /' || true
    done
    share_display
    note "bash scripts/run.sh (DISPLAY=$display)"
    local start
    start=$(date +%s)
    in_system env DISPLAY="$display" HF_HUB_OFFLINE=1 taskset -c "$cpus" \
        bash -c 'cd /root/parlomi && exec bash scripts/run.sh' >"$work/readme-run.log" 2>&1 &
    pids+=($!)
    expect_window Parlomi "$work/readme-run.png"
    echo "   bash scripts/run.sh: window after $(($(date +%s) - start)) s"
    kill_below "$sys/root/parlomi"
    ((failed == 0)) || fail "the test suite failed in a run (logs: $work/readme-test-*.log)"
}

check_deb() {
    note "the Debian package"
    # Installed on this machine only: a build whose engine is tuned for it may be packaged.
    (cd "$build" && PARLOMI_PACKAGE_NATIVE_ENGINE=1 cpack -G DEB >"$work/cpack.log" 2>&1) ||
        fail "cpack -G DEB (see $work/cpack.log)"
    local deb
    deb=$(ls -t "$build"/parlomi_*_amd64.deb | head -1)
    echo "   $(basename "$deb"): $(du -h "$deb" | cut -f1)"
    system deb
    cp "$deb" "$sys/root/"
    in_system apt-get update -q >"$work/deb-install.log"
    timed "apt-get install ./$(basename "$deb")" "$work/deb-install.log" \
        in_system apt-get install -y -q "/root/$(basename "$deb")" || fail "installing the package"
    in_system parlomi --version | sed 's/^/   /' || fail "parlomi --version"
    share_display
    in_system env DISPLAY="$display" HOME=/root HF_HUB_OFFLINE=1 parlomi \
        >"$work/deb-run.log" 2>&1 &
    pids+=($!)
    expect_window Parlomi "$work/deb-run.png"
    kill_below "$sys/usr/bin"
}

# The packaged launcher's own clean-system test (tests/launcher): a debootstrapped Debian 12 with
# only libX11, fontconfig and freetype, the launcher provisioning from a loopback server.
check_launcher() {
    note "the packaged launcher"
    timed "ctest -R launcher_system" "$work/launcher-system.log" \
        ctest --test-dir "$build" -R '^launcher_system$' --output-on-failure ||
        fail "the packaged launcher (see $work/launcher-system.log)"
    grep -E "tests passed|tests failed" "$work/launcher-system.log" | sed 's/^/   /' || true
}

echo "work folder: $work"
case "$what" in
    readme) check_readme ;;
    deb) check_deb ;;
    launcher) check_launcher ;;
    all)
        check_readme
        cleanup
        check_deb
        cleanup
        check_launcher
        ;;
esac
cleanup
echo "PASS"
