#!/usr/bin/env bash
# The Windows programs built against the libraries of scripts/build-windows-deps.sh and run under
# Wine, in a Wine prefix of their own (ctest -L windows-app):
#   parlomi-transcribe.exe on a planted model: the planted text, and a folder named outside ASCII;
#   parlomi-service.exe: service_wine_e2e.py (model fetch, WebSocket channel, a dictation through
#   Wine's audio from the harness's virtual microphone, Ctrl+C);
#   parlomi.exe, installed into the prefix's drive C with the DLLs and Qt plugins it needs:
#   app_wine_e2e.py (tray, pill and its hit tests, screens, F8 through SendInput, a dictation
#   pasted into a Windows window, %LOCALAPPDATA%\Parlomi, the Run key, one instance and the
#   commands for it, quit).
# Without those libraries on this machine the run says so and is skipped (exit status 77).
#   run-windows-app-tests.sh <source folder> <work folder> <make-ct2-whisper> <python>
# PARLOMI_WINE_APP_ONLY=1 runs only the application's part.
set -euo pipefail
src=$1
work=$2
make_model=$3
python=$4

deps=$(bash "$src/scripts/build-windows-deps.sh" --print)
if [[ ! -f $deps/.complete ]]; then
    echo "SKIPPED: the Windows libraries are not built on this machine ($deps is missing);"
    echo "         scripts/build-windows-deps.sh builds them (once per machine)."
    exit 77
fi
for tool in x86_64-w64-mingw32-g++-posix wine cmake ninja; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

export WINEPREFIX="$work/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset DISPLAY WAYLAND_DISPLAY
# Whatever a failed run leaves running in this prefix ends with the run.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

cmake -S "$src/cmake/windows" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DPARLOMI_WINDOWS_DEPS="$deps"
started=$SECONDS
nice -n 10 cmake --build "$work/build" -j2 --target parlomi-transcribe parlomi-service parlomi \
    wine_text_window wine_send_key wine_hit_test
echo "Windows build: $((SECONDS - started)) s"
exe=$work/build/parlomi-transcribe/parlomi-transcribe.exe
winpath() { echo "Z:${1//\//\\}"; }
# The DLLs: Qt's, and the MinGW-w64 run-time that Qt's were built with.
mingw_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$(winpath "$deps/bin");$(winpath "$mingw_runtime");$(winpath /usr/x86_64-w64-mingw32/lib)"
wineboot --init >/dev/null 2>&1 || true
wineserver --wait || true

if [[ ${PARLOMI_WINE_APP_ONLY:-} != 1 ]]; then
# A planted model answers every recording with its text; two seconds of a tone to transcribe.
planted="the windows build hears you"
data=$work/data
rm -rf "$data"
mkdir -p "$data"
"$make_model" "$data/modèle" --shape tiny --plant-text "$planted" >/dev/null
python3 - "$data/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 300 * i / 16000)))
                           for i in range(32000)))
PY
export PARLOMI_HOME="$work/home"
# A missing DLL or plugin can hang a program under Wine: every run has a timeout.
text=$(timeout 300 wine "$exe" "$(winpath "$data/tone.wav")" --model "$(winpath "$data/modèle")" \
    --no-vad | tr -d '\r')
if [[ $text != "$planted" ]]; then
    echo "parlomi-transcribe.exe printed '$text', not '$planted'" >&2
    exit 1
fi
echo "parlomi-transcribe.exe under Wine: '$text'"

# On the test display with the virtual microphone: a dictation through Wine's audio.
timeout 600 "$src/tests/harness/with-harness.sh" "$python" "$src/tests/windows/service_wine_e2e.py" \
    "$work/build/parlomi-service/parlomi-service.exe" "$make_model" --record
fi

unset WINEPATH PARLOMI_HOME
# parlomi.exe as installed (scripts/install-windows-app.sh): the DLLs and Qt's plugins beside
# the program, so that no WINEPATH is needed.
runtime=$WINEPREFIX/drive_c/Parlomi
bash "$src/scripts/install-windows-app.sh" "$work/build" "$runtime"
started=$SECONDS
HARNESS_WM=openbox timeout 900 "$src/tests/harness/with-harness.sh" "$python" \
    "$src/tests/windows/app_wine_e2e.py" "$runtime" "$work/build/wine_text_window.exe" \
    "$work/build/wine_send_key.exe" "$work/build/wine_hit_test.exe" "$make_model" \
    "$work/screenshots"
echo "parlomi.exe under Wine: $((SECONDS - started)) s"
