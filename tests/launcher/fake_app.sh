#!/bin/sh
# A stand-in for the application binary in the launcher's tests: it answers the launcher's
# --probe and --install-packages the way the application does, and on a plain start records
# where and how it was started (started.env, in its working folder).
here=$(cd "$(dirname "$0")" && pwd)
case "$1" in
--probe)
    # The packages "load" when the package the installer fetched is in the runtime.
    [ -f "$PARLOMI_RUNTIME/lib/fake-package.so" ]
    exit $?
    ;;
--install-packages)
    if grep -q '^fail' "$2"; then
        i=1
        while [ $i -le 20 ]; do
            if [ $i -eq 18 ]; then echo; else echo "  output line $i  "; fi
            i=$((i + 1))
        done
        exit 3
    fi
    echo "Collecting fake-package"
    curl -sSf -o "$PARLOMI_RUNTIME/lib/fake-package.so" "$PARLOMI_PACKAGE_INDEX_URL/fake-package.so" || exit 4
    echo "Successfully installed fake-package"
    exit 0
    ;;
esac
{
    echo "cwd=$(pwd)"
    echo "pid=$$"
    echo "sid=$(ps -o sid= -p $$ | tr -d ' ')"
    echo "LD_LIBRARY_PATH=$LD_LIBRARY_PATH"
    echo "PARLOMI_RUNTIME=$PARLOMI_RUNTIME"
    echo "stdin=$(readlink /proc/$$/fd/0)"
} >"$here/started.env.part"
mv "$here/started.env.part" "$here/started.env"
