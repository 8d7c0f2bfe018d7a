#!/usr/bin/env bash
# Refuses to package a program whose speech engine is built in for the build machine's CPU
# (a build without -DPARLOMI_ENGINE_PORTABLE=ON: GGML_NATIVE, e.g. AVX-512 code) and so would stop
# with an illegal instruction on another PC. A portable build's programs load the engine's
# libraries (libggml-base.so and the CPU variant modules) instead; programs without the engine
# pass as well. PARLOMI_PACKAGE_NATIVE_ENGINE=1 allows it, for packages meant for this machine.
#
#   scripts/require-portable-engine.sh <program> <what is being made>
set -euo pipefail
program=$1 what=$2
[[ "${PARLOMI_PACKAGE_NATIVE_ENGINE:-}" == 1 ]] && exit 0
head -c 4 "$program" | grep -q $'\x7fELF' || exit 0
readelf -d "$program" | grep -q 'NEEDED.*\[libggml-base\.so' && exit 0
grep -aqF 'GGML_ASSERT' "$program" || exit 0
echo "error: $program has the speech engine built in for the build machine's CPU (GGML_NATIVE)" \
    "and would stop with an illegal instruction on other PCs: make $what from a portable build" \
    "(-DPARLOMI_ENGINE_PORTABLE=ON, as scripts/make-release.sh does), or set" \
    "PARLOMI_PACKAGE_NATIVE_ENGINE=1 for this machine only" >&2
exit 1
