#!/usr/bin/env bash
# Builds the parts of Parlomi that need no Qt for 64-bit Windows with MinGW-w64 and runs their
# unit tests under Wine in a Wine prefix of its own: headless, except the keyboard, key synthesis
# and clipboard tests, which get the test display of tests/harness (see cmake/windows).
#   run-windows-tests.sh <source folder> <work folder>
# A missing cross compiler or Wine fails the run: deps/apt-packages.txt lists both.
set -euo pipefail
src=$1
work=$2

for tool in x86_64-w64-mingw32-g++-posix wine cmake ninja; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

# Wine maps file names through the character set of the Unix locale, and the tests' folder names
# are not ASCII: without a UTF-8 locale (a minimal system, a container, `env -i`) Wine cannot
# create them. C.UTF-8 is always there.
if [[ "$(locale charmap 2>/dev/null)" != "UTF-8" ]]; then
    export LC_ALL=C.UTF-8
fi

export WINEPREFIX="$work/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset DISPLAY WAYLAND_DISPLAY

cmake -S "$src/cmake/windows" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Debug
nice -n 10 cmake --build "$work/build" -j2
# The first start of Wine lays out its prefix; done once here, not inside a timed test.
wineboot --init >/dev/null 2>&1 || true
wineserver --wait || true
ctest --test-dir "$work/build" --output-on-failure
