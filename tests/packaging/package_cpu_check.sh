#!/usr/bin/env bash
# The packages of a portable build run on any x86-64 CPU, the engine's CPU code chosen at run time:
#  1. the Debian package (cpack) and the runtime archive (scripts/make-runtime-archive.sh) of the
#     build hold no instruction beyond the x86-64 baseline (SSE2) outside the engine's CPU
#     variant modules (libggml-cpu-<variant>.so): no AVX, AVX2, AVX-512, FMA, F16C, BMI or
#     SSSE3/SSE4 instruction in the programs, in libggml, libggml-base, libwhisper or the GPU
#     modules; the x64 variant module itself, the one the oldest CPUs run, has none either;
#  2. the packaged parlomi-transcribe, run from the unpacked package, transcribes a planted model
#     with the variant it picked for this CPU, names it in its timings, and parlomi-info logs it
#     with the features that this CPU's flags (/proc/cpuinfo) call for; forced to the baseline
#     variant (PARLOMI_CPU_VARIANT=x64) and, where the CPU has AVX2, to haswell, it gives the same
#     text; a variant this CPU cannot run is refused and the best one runs.
#
#   package_cpu_check.sh <portable build dir> <make-ct2-whisper> <work folder>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
make_model=$2
work=$3
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

grep -q '^PARLOMI_ENGINE_PORTABLE:BOOL=ON' "$build/CMakeCache.txt" ||
    { echo "FAIL: $build is not a portable build (-DPARLOMI_ENGINE_PORTABLE=ON)"; exit 1; }

rm -rf "$work"
mkdir -p "$work"

# --- 1. no instruction beyond the baseline outside the variant modules -------------------------
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
    { echo "FAIL: cpack -G DEB (see $work/cpack.log)"; exit 1; }
deb=$(ls "$work"/cpack/parlomi_*.deb)
dpkg-deb -x "$deb" "$work/root"
rm -rf "$work/cpack/_CPack_Packages"
bash "$root/scripts/make-runtime-archive.sh" "$build" "$work/runtime-zip" "$build/parlomi" \
    >"$work/runtime.log" 2>&1 || { echo "FAIL: the runtime archive (see $work/runtime.log)"; exit 1; }
mkdir -p "$work/runtime/lib"
# Only the engine's libraries: the rest of the archive is Debian's own builds.
unzip -q "$work"/runtime-zip/parlomi-runtime-*.zip 'libggml*' 'libwhisper*' -d "$work/runtime/lib"
rm -rf "$work/runtime-zip"

# Instructions an x86-64 CPU without SSE3 may lack. AT&T syntax, as objdump prints it: every
# VEX/EVEX instruction (AVX, AVX2, AVX-512, FMA, F16C, AVX-VNNI) starts with "v", the AVX-512
# mask instructions with "k"; BMI1/2, LZCNT, POPCNT, CRC32 and SSSE3/SSE4 by name (tzcnt is
# left out: it runs as bsf where it is missing, and compilers use it so).
beyond_baseline() {
    objdump -d --no-show-raw-insn "$1" | awk '
        /^[0-9a-f]+ <.*>:$/ { fn = $2; next }
        /^ *[0-9a-f]+:\t/ {
            split($0, parts, "\t")
            insn = parts[2]
            split(insn, words, " ")
            m = words[1]
            if (m ~ /^(rep|repz|repnz|lock|notrack|bnd|data16|addr32|cs|ds|es|ss)$/) m = words[2]
            if ((m ~ /^v/ && m !~ /^verr|^verw/) || m ~ /^k[a-z]/ || insn ~ /%[yz]mm[0-9]/ ||
                m ~ /^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|popcnt|crc32[bwlq]?)$/ ||
                m ~ /^(pshufb|palignr|phadd(w|d|sw)|phsub(w|d|sw)|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|ptest|pblendvb|pblendw|blendp[sd]|blendvp[sd]|dpp[sd]|insertps|extractps|pextr[bdq]|pinsr[bdq]|pmaxs[bd]|pmaxu[wd]|pmins[bd]|pminu[wd]|pmov[sz]x[bwd][wdq]|pmuldq|pmulld|packusdw|pcmpeqq|pcmpgtq|round[ps][sd]|mpsadbw|phminposuw|movntdqa|pcmp[ei]str[im]|lddqu|movddup|movs[hl]dup|addsubp[sd]|hadd[ps][sd]|hsubp[sd]|fisttp[sl]?)$/) {
                print fn "\t" insn
            }
        }'
}

scanned=0
check_file() {
    local file=$1 label=$2
    local found
    found=$(beyond_baseline "$file" | tee "$work/scan-$(basename "$file").txt" | wc -l)
    scanned=$((scanned + 1))
    if ((found > 0)); then
        fail "$label: $found instructions beyond the baseline, e.g.:"
        head -5 "$work/scan-$(basename "$file").txt" | sed 's/^/    /'
    fi
}

variants=0
while read -r file; do
    name=$(basename "$file")
    if [[ "$name" == libggml-cpu-*.so && "$name" != libggml-cpu-x64.so ]]; then
        variants=$((variants + 1))
        continue  # a variant module: run only on CPUs that have its instructions
    fi
    head -c 4 "$file" | grep -q $'\x7fELF' || continue
    check_file "$file" ".deb ${file#"$work/root"}"
done < <(find "$work/root" -type f | sort)
((variants >= 2)) || fail "the .deb holds $variants CPU variant modules (want all of them)"
[[ -f "$work/root/usr/lib/parlomi/libggml-cpu-x64.so" ]] ||
    fail "the .deb lacks the baseline CPU module libggml-cpu-x64.so"
for file in "$work"/runtime/lib/libggml*.so* "$work"/runtime/lib/libwhisper.so*; do
    name=$(basename "$file")
    [[ "$name" == libggml-cpu-*.so && "$name" != libggml-cpu-x64.so ]] && continue
    check_file "$file" "runtime archive $name"
done
echo "scanned $scanned files of the .deb and the runtime archive; $variants CPU variant modules"
((failures == 0)) && pass "no instruction beyond the x86-64 baseline outside the variant modules"

# --- 2. the packaged programs pick a variant, log it, and run forced to another ----------------
unset PARLOMI_RUNTIME PARLOMI_CPU_VARIANT PARLOMI_THREADS
export PARLOMI_HOME=$work/home
mkdir -p "$PARLOMI_HOME"
planted="The packaged engine runs on this processor."
"$make_model" "$work/model" --shape tiny --type int8 --plant-text "$planted" >/dev/null
sox -n -r 16000 -c 1 -b 16 "$work/tone.wav" synth 2 sine 300 vol 0.3
bin=$work/root/usr/bin
modules=$work/root/usr/lib/parlomi

transcribe() {  # stdout: the text; $work/timings: the timings line
    env "$@" "$bin/parlomi-transcribe" "$work/tone.wav" --model "$work/model" --device cpu \
        --no-vad --language en --beam-size 1 --timings 2>"$work/timings"
}
timing() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" "$work/timings" | head -1; }

text=$(transcribe PARLOMI_HOME="$PARLOMI_HOME") || fail "the packaged parlomi-transcribe failed: $(cat "$work/timings")"
best=$(timing cpu)
if [[ "$text" == "$planted" && -n "$best" && -f "$modules/libggml-cpu-$best.so" ]]; then
    pass "the packaged parlomi-transcribe picked the $best variant and printed the planted text"
else
    fail "the packaged parlomi-transcribe: text '$text', variant '$best' ($(cat "$work/timings"))"
fi

info=$("$bin/parlomi-info" | grep '^CPU code:' || true)
echo "parlomi-info: $info"
flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
[[ "$info" == *"the $best variant (libggml-cpu-$best.so), the best for this CPU"* ]] ||
    fail "parlomi-info does not name the $best variant as the best for this CPU"
for pair in avx2:AVX2 avx512f:AVX512 avx512_vnni:AVX512_VNNI avx512_bf16:AVX512_BF16 \
    amx_int8:AMX_INT8; do
    flag=${pair%%:*} feature=${pair#*:}
    has_flag=no has_feature=no
    [[ "$flags" == *" $flag "* ]] && has_flag=yes
    [[ " ${info##*: } " == *" $feature "* ]] && has_feature=yes
    [[ "$has_flag" == "$has_feature" ]] ||
        fail "the CPU has $flag: $has_flag, the chosen variant uses $feature: $has_feature"
done

forced=(x64)
[[ "$flags" == *" avx2 "* && "$best" != haswell ]] && forced+=(haswell)
for variant in "${forced[@]}"; do
    text=$(transcribe PARLOMI_HOME="$PARLOMI_HOME" PARLOMI_CPU_VARIANT="$variant") || true
    ran=$(timing cpu)
    if [[ "$text" == "$planted" && "$ran" == "$variant" ]]; then
        pass "forced to $variant: the same text on the $ran variant"
    else
        fail "forced to $variant: text '$text' on '$ran' ($(cat "$work/timings"))"
    fi
done
info=$(PARLOMI_CPU_VARIANT=x64 "$bin/parlomi-info" | grep '^CPU code:' || true)
[[ "$info" == *"the x64 variant (libggml-cpu-x64.so), chosen by PARLOMI_CPU_VARIANT"* ]] ||
    fail "parlomi-info with PARLOMI_CPU_VARIANT=x64 says: $info"

# A variant this CPU cannot run (AMX, or AVX-512 on a CPU without it) is refused.
unable=
if [[ "$flags" != *" amx_int8 "* ]]; then
    unable=sapphirerapids
elif [[ "$flags" != *" avx512f "* ]]; then
    unable=skylakex
fi
if [[ -n "$unable" ]]; then
    text=$(transcribe PARLOMI_HOME="$PARLOMI_HOME" PARLOMI_CPU_VARIANT="$unable") || true
    ran=$(timing cpu)
    if [[ "$text" == "$planted" && "$ran" == "$best" ]] &&
        grep -q "PARLOMI_CPU_VARIANT=$unable: this CPU cannot run that variant" "$work/timings"; then
        pass "forced to $unable, which this CPU cannot run: refused with a warning, $ran ran"
    else
        fail "forced to $unable: text '$text' on '$ran' ($(cat "$work/timings"))"
    fi
fi

if ((failures > 0)); then
    echo "$failures failed (the unpacked package is kept in $work)"
    exit 1
fi
rm -rf "$work/root" "$work/runtime" "$work/cpack" "$work/model"
echo "all package CPU checks passed"
