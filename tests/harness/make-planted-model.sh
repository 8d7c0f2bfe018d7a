#!/usr/bin/env bash
# Writes a generated Whisper model (CTranslate2 format) that transcribes any audio as TEXT.
#   make-planted-model.sh DIR TEXT [make-ct2-whisper options...]
# Defaults: the tiny shape, float16 weights (as the hub's models are stored), seed 7; later
# options override them (e.g. --type int8). The program make-ct2-whisper is taken from
# $MAKE_CT2_WHISPER, else from PATH. Serve DIR to the programs with serve_model_hub.py.
set -euo pipefail
if [[ $# -lt 2 ]]; then
    sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
dir=$1 text=$2
shift 2
tool=${MAKE_CT2_WHISPER:-$(command -v make-ct2-whisper || true)}
if [[ -z "$tool" || ! -x "$tool" ]]; then
    echo "make-planted-model.sh: set MAKE_CT2_WHISPER to the make-ct2-whisper program" >&2
    exit 2
fi
exec "$tool" "$dir" --shape tiny --type float16 --seed 7 --plant-text "$text" "$@"
