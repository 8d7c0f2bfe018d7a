#!/usr/bin/env bash
# The packaged Windows launcher under Wine (ctest -L windows-app): builds parlomi-launcher.exe,
# the stand-in application and the Windows programs of the runtime archive in cmake/windows with
# the libraries of scripts/build-windows-deps.sh, then runs launcher_wine_e2e.py on the test
# display. When the build has parlomi.exe, the real application is provisioned and started too.
# Without those libraries on this machine the run says so and is skipped (exit status 77).
#   run-windows-launcher-tests.sh <source folder> <work folder> <python>
set -euo pipefail
src=$1
work=$2
python=$3

deps=$(bash "$src/scripts/build-windows-deps.sh" --print)
if [[ ! -f $deps/.complete ]]; then
    echo "SKIPPED: the Windows libraries are not built on this machine ($deps is missing);"
    echo "         scripts/build-windows-deps.sh builds them (once per machine)."
    exit 77
fi
for tool in x86_64-w64-mingw32-g++-posix wine cmake ninja xdotool import; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done
if [[ ! -f $deps/share/tk8.6-rc/tk_base.rc ]]; then
    # A library folder from before Tk's resources were kept: the script adds them (seconds).
    bash "$src/scripts/build-windows-deps.sh" >/dev/null
fi
# Wine maps file names through the Unix locale's character set; the test's folders are not ASCII.
if [[ "$(locale charmap 2>/dev/null)" != "UTF-8" ]]; then
    export LC_ALL=C.UTF-8
fi

export WINEPREFIX="$work/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset DISPLAY WAYLAND_DISPLAY

build=$work/build
cmake -S "$src/cmake/windows" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DPARLOMI_WINDOWS_DEPS="$deps" >/dev/null
targets=(parlomi-launcher parlomi-stand-in-app parlomi-service parlomi-transcribe)
has_app=
# (grep reads the whole list: with -q it would stop early and fail the pipe under pipefail.)
if ninja -C "$build" -t targets all | grep '^parlomi\.exe:' >/dev/null; then
    targets+=(parlomi)
    has_app=1
fi
started=$(date +%s)
nice -n 10 cmake --build "$build" -j2 --target "${targets[@]}"
echo "build: $(($(date +%s) - started)) s"
app=()
if [[ -n $has_app ]]; then
    app=("$(find "$build" -name parlomi.exe -type f -not -path '*/CMakeFiles/*' | head -1)")
fi
timeout 300 wineboot --init >/dev/null 2>&1 || true
timeout 60 wineserver --wait || true

# The harness gives the test a home of its own: the library folder is named for the packager.
timeout 900 env PARLOMI_WINDOWS_DEPS="$deps" HARNESS_AUDIO=noaudio HARNESS_SCREEN=801x601x24 \
    "$src/tests/harness/with-harness.sh" "$python" "$src/tests/windows/launcher_wine_e2e.py" \
    "$build/parlomi-launcher.exe" "$build/parlomi-stand-in-app.exe" "$build" \
    "$work/launcher-artifacts" "${app[@]}"
