#!/usr/bin/env bash
# Runs a clean-system check only when asked for (PARLOMI_SYSTEM_CHECKS=1, which
# `bash scripts/test.sh -L system` sets): a plain `ctest` would otherwise start an hour of
# debootstrap and builds as root. Exit status 77 tells ctest the check was skipped.
if [[ "${PARLOMI_SYSTEM_CHECKS:-}" != 1 ]]; then
    echo "skipped: the clean-system checks run with PARLOMI_SYSTEM_CHECKS=1 (root, the Debian mirror, most of an hour)"
    exit 77
fi
exec "$@"
