#!/usr/bin/env bash
# Runs one command inside a private test desktop (Xvfb + PulseAudio virtual microphone) and
# tears it down afterwards, passing on the command's exit status.
#   HARNESS_WM=openbox|icewm|matchbox-window-manager   window manager (default none)
#   HARNESS_TRAY=tray                             start a tray host
#   HARNESS_SCREEN=801x601x24                     screen size and depth (default 1280x800x24)
#   HARNESS_AUDIO=noaudio                         no PulseAudio (default audio)
# The command sees DISPLAY, PULSE_SERVER and PARLOMI_HARNESS=1 (and HARNESS_SRC for speak()).
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/harness-env.sh"
trap 'rc=$?; [[ $rc -ne 0 ]] && HARNESS_KEEP=1; harness_down; exit $rc' EXIT
harness_up "${HARNESS_WM:-none}" "${HARNESS_TRAY:-notray}" "${HARNESS_AUDIO:-audio}"
export PARLOMI_HARNESS=1
"$@"
