#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh
build_dir=${PARLOMI_BUILD_DIR:-build}
# The clean-system checks (label "system": root, a Debian mirror, most of an hour) run only when
# asked for by label: `bash scripts/test.sh -L system`.
labels=(-LE '^system$')
for arg in "$@"; do
    if [[ "$arg" == -L || ("$arg" == -L* && "$arg" != -LE*) || "$arg" == --label-regex* ]]; then
        labels=()
        export PARLOMI_SYSTEM_CHECKS=1
    fi
done
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "${PARLOMI_TEST_JOBS:-2}" \
    "${labels[@]}" "$@"
