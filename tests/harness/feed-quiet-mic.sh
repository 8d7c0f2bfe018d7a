#!/usr/bin/env bash
# Feeds the virtual microphone a quiet noise (about -65 dBFS: below the silence threshold and
# the meter's floor) for as long as the sound server runs, the way a real microphone always
# delivers something. Speech played into "vmic_sink" mixes with it. Runs in the background;
# prints the player's process id.
sox -q -n -t raw -r 16000 -c 1 -b 16 -e signed - synth 0 whitenoise vol 0.001 2>/dev/null |
    pacat --raw --format=s16le --rate=16000 --channels=1 --device=vmic_sink \
        --latency-msec=20 >/dev/null 2>&1 &
echo $!
