#!/usr/bin/env bash
# Lays out the Windows desktop application, built in cmake/windows with the libraries of
# scripts/build-windows-deps.sh, as an installed folder that runs on its own:
#   <destination>/bin/parlomi.exe with Qt's DLLs and plugins and the MinGW-w64 run-time beside it,
#   <destination>/share/parlomi/assets, the shipped files.
# Installed like this, parlomi.exe keeps the user's settings, models, history and log in
# %LOCALAPPDATA%\Parlomi.
#   scripts/install-windows-app.sh <Windows build folder> <destination>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
dest=$2
deps=$(bash "$root/scripts/build-windows-deps.sh" --print)
[[ -f "$build/parlomi.exe" ]] || { echo "error: no parlomi.exe in $build" >&2; exit 1; }
[[ -f "$deps/.complete" ]] || { echo "error: the Windows libraries are not built ($deps)" >&2; exit 1; }

rm -rf "$dest"
mkdir -p "$dest/bin" "$dest/share/parlomi"
cp "$build/parlomi.exe" "$dest/bin/"
for module in Core Gui Network Sql Widgets; do
    cp "$deps/bin/Qt6$module.dll" "$dest/bin/"
done
# Qt finds its plugins in the program's folder.
for plugins in platforms sqldrivers imageformats styles tls; do
    cp -r "$deps/plugins/$plugins" "$dest/bin/"
done
# The run-time that Qt's DLLs were built with (the programs link theirs statically).
mingw_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
cp "$mingw_runtime/libstdc++-6.dll" "$mingw_runtime/libgcc_s_seh-1.dll" \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dest/bin/"
cp -r "$root/assets" "$dest/share/parlomi/"
echo "parlomi.exe installed in $dest: $(find "$dest" -type f | wc -l) files, $(du -sh "$dest" | cut -f1)"
