#!/usr/bin/env python3
"""The speech engine's CPU code and thread count, on a given number of CPUs, alone and beside a
busy CPU (figures, not a test).

Models of the tiny, base and small shapes are made by make-ct2-whisper (float16 folders loaded
as int8, with the same weights as the engine's own q8_0 file), with a planted text of a fixed
number of tokens, so that every run decodes the same steps whatever the audio: 5 s of audio,
beam 5, language given, no voice filter.
- variants: parlomi-transcribe and the engine's own program (engine-whisper-cli) on the same
  weights, each with the AVX2 variant (haswell) and the best variant for this CPU, alone and
  beside one busy loop per CPU of the set (other processes pinned to the same CPUs), all in one
  run, the order alternating. Ours: the first transcription of a freshly loaded model (what
  the engine's program measures) and the warm one after it.
- threads: parlomi-transcribe (warm transcriptions) with 2, 4, 6 and 8 compute threads, and with
  the count its rule chooses (printed), on 2 and 8 CPUs of the set, alone and beside the busy
  loops.
Only a portable build (-DPARLOMI_ENGINE_PORTABLE=ON) has the variants to choose from; another
build runs its built-in CPU code under every variant's name, which the output says.

usage: cpu_bench.py PARLOMI_TRANSCRIBE MAKE_CT2_WHISPER ENGINE_WHISPER_CLI MODULE_DIR
Environment: PARLOMI_BENCH_PARTS (variants,threads), PARLOMI_BENCH_SHAPES (tiny,base,small),
PARLOMI_BENCH_SWEEP_SHAPE (small), PARLOMI_BENCH_REPEATS (3), PARLOMI_BENCH_CPUS (how many CPUs
of this process's set the variants run on: 8), PARLOMI_BENCH_VARIANTS (haswell,best).
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TRANSCRIBE, MAKE_MODEL, CLI, MODULES = sys.argv[1:5]
PARTS = os.environ.get("PARLOMI_BENCH_PARTS", "variants,threads")
SHAPES = os.environ.get("PARLOMI_BENCH_SHAPES", "tiny,base,small").split(",")
SWEEP_SHAPE = os.environ.get("PARLOMI_BENCH_SWEEP_SHAPE", "small")
REPEATS = int(os.environ.get("PARLOMI_BENCH_REPEATS", "3"))
CPUS = sorted(os.sched_getaffinity(0))
VARIANT_CPUS = CPUS[:int(os.environ.get("PARLOMI_BENCH_CPUS", "8"))]
VARIANTS = os.environ.get("PARLOMI_BENCH_VARIANTS", "haswell,best").split(",")
STEPS = 32
COUNTS = [2, 4, 6, 8, 0]  # 0: the rule's own count
USED_THREADS = []  # the thread counts the last process reported
PLANTED = " ".join(f"word{i}" for i in range(1, STEPS))


def cpu_name():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def cpu_flags():
    for line in open("/proc/cpuinfo"):
        if line.startswith("flags"):
            return set(line.split(":", 1)[1].split())
    return set()


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def cpu_list(cpus):
    return ",".join(str(c) for c in cpus)


class BusyLoops:
    """One spinning process pinned to each CPU of the set: other programs keeping those CPUs
    busy for as long as the block lasts (a steady load)."""

    def __init__(self, cpus):
        self.cpus = cpus
        self.loops = []

    def __enter__(self):
        for cpu in self.cpus:
            self.loops.append(subprocess.Popen(
                ["taskset", "-c", str(cpu), "sh", "-c", "while :; do :; done"]))
        time.sleep(0.3)
        return self

    def __exit__(self, *_):
        for loop in self.loops:
            loop.kill()
            loop.wait()


def ours(folder, wav, cpus, threads, variant, runs):
    """Transcription times of one fresh process: [first, second, ...] in seconds, and the
    variant it ran."""
    env = dict(os.environ, PARLOMI_HOME=HOME)
    env.pop("PARLOMI_THREADS", None)
    if threads:
        env["PARLOMI_THREADS"] = str(threads)  # else the rule (cpu_budget.h) chooses
    env.pop("PARLOMI_CPU_VARIANT", None)
    if variant != "best":
        env["PARLOMI_CPU_VARIANT"] = variant
    out = subprocess.run(
        ["taskset", "-c", cpu_list(cpus), TRANSCRIBE, wav, "--model", folder, "--device", "cpu",
         "--compute-type", "int8", "--beam-size", "5", "--best-of", "5", "--language", "en",
         "--no-vad", "--no-condition", "--prompt", "", "--max-tokens", str(STEPS + 8),
         "--timings", "--runs", str(runs)],
        env=env, capture_output=True, text=True)
    times, ran = [], "?"
    for line in out.stderr.splitlines():
        m = re.search(r"transcribe_s=([0-9.e+-]+)", line)
        if m:
            times.append(float(m.group(1)))
            ran = re.search(r"cpu=(\S+)", line).group(1)
            USED_THREADS.append(int(re.search(r"threads=(\d+)", line).group(1)))
    if out.returncode != 0 or not times:
        sys.exit(f"parlomi-transcribe failed: {out.stderr.strip()}")
    return times, ran


def engine(native, wav, cpus, threads, variant):
    """Seconds the engine's program took after loading, and the variant it ran. It loads the
    backends from its own folder and the current one (an empty folder here) and then the module
    GGML_BACKEND_PATH names."""
    module = os.path.join(MODULES, f"libggml-cpu-{variant}.so")
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")  # as our programs wait
    if os.path.exists(module):
        env["GGML_BACKEND_PATH"] = module
    out = subprocess.run(
        ["taskset", "-c", cpu_list(cpus), CLI, "-m", native, "-f", wav, "-bs", "5", "-bo", "5",
         "-fa", "-nt", "-nf", "-l", "en", "-mc", "0", "-t", str(threads)],
        env=env, capture_output=True, text=True, cwd=EMPTY)
    load = total = None
    for line in out.stderr.splitlines():
        if "load time" in line:
            load = float(line.split("=")[1].split()[0])
        elif "total time" in line:
            total = float(line.split("=")[1].split()[0])
    if out.returncode != 0 or total is None:
        sys.exit(f"the engine's program failed: {out.stderr[-2000:]}")
    # Its system line names the instructions of the CPU code it ran.
    avx512 = "AVX512 = 1" in out.stderr
    if os.path.exists(module) and avx512 != (variant not in ("x64", "sse42", "sandybridge",
                                                               "ivybridge", "piledriver",
                                                               "haswell", "alderlake")):
        sys.exit(f"the engine's program did not run the {variant} variant: {out.stderr[-2000:]}")
    return (total - load) / 1000.0


def stats(values):
    if not values:
        return "-"
    return (f"median {statistics.median(values):6.2f} s  min {min(values):6.2f}  "
            f"(all: {', '.join(f'{v:.2f}' for v in values)})")


def make_models(shape):
    folder = os.path.join(WORK, shape)
    native = os.path.join(WORK, f"{shape}-q8_0.bin")
    if not os.path.exists(native):
        subprocess.run([MAKE_MODEL, folder, "--shape", shape, "--type", "float16", "--plant-text",
                        PLANTED, "--native", native, "--native-type", "int8"],
                       check=True, stdout=subprocess.DEVNULL)
    return folder, native


def variants_part(wav):
    threads = min(len(VARIANT_CPUS), 8)
    print(f"\n== variants: {len(VARIANT_CPUS)} CPUs ({cpu_list(VARIANT_CPUS)}), {threads} threads, "
          f"5 s audio, beam 5, {STEPS} tokens; load average {load_average()}")
    for shape in SHAPES:
        folder, native = make_models(shape)
        results = {}  # (load, variant, program) -> list
        ran_as = {}
        for r in range(REPEATS):
            for load in ("alone", "busy"):
                order = [(v, p) for v in VARIANTS for p in ("ours", "engine")]
                if r % 2:
                    order.reverse()
                loops = BusyLoops(VARIANT_CPUS) if load == "busy" else None
                if loops:
                    loops.__enter__()
                try:
                    for variant, program in order:
                        if program == "ours":
                            times, ran = ours(folder, wav, VARIANT_CPUS, threads, variant, 2)
                            ran_as[variant] = ran
                            results.setdefault((load, variant, "ours, first"), []).append(times[0])
                            results.setdefault((load, variant, "ours, warm"), []).append(times[1])
                        else:
                            name = ran_as.get(variant, variant)
                            results.setdefault((load, variant, "engine"), []).append(
                                engine(native, wav, VARIANT_CPUS, threads, name))
                finally:
                    if loops:
                        loops.__exit__()
        print(f"-- {shape} (load average now {load_average()})")
        for load in ("alone", "busy"):
            for variant in VARIANTS:
                for program in ("ours, first", "engine", "ours, warm"):
                    label = f"{load:5} {ran_as.get(variant, variant):9} {program:12}"
                    print(f"{shape:6} {label} {stats(results[(load, variant, program)])}")
        for program in ("ours, first", "engine", "ours, warm"):
            for load in ("alone", "busy"):
                a = statistics.median(results[(load, VARIANTS[0], program)])
                b = statistics.median(results[(load, VARIANTS[-1], program)])
                print(f"{shape:6} {program:12} {load:5}: {ran_as.get(VARIANTS[0])} / "
                      f"{ran_as.get(VARIANTS[-1])} = {a / b:.2f}")
            a = statistics.median(results[("busy", VARIANTS[-1], program)])
            b = statistics.median(results[("alone", VARIANTS[-1], program)])
            print(f"{shape:6} {program:12} busy / alone ({ran_as.get(VARIANTS[-1])}) = {a / b:.2f}")
        for load in ("alone", "busy"):
            a = statistics.median(results[(load, VARIANTS[-1], "ours, first")])
            b = statistics.median(results[(load, VARIANTS[-1], "engine")])
            print(f"{shape:6} ours (first) / engine, {load}: {a / b:.2f}")
        sys.stdout.flush()


def threads_part(wav):
    folder, _ = make_models(SWEEP_SHAPE)
    print(f"\n== threads: {SWEEP_SHAPE} shape, warm transcriptions (2 per process, after a "
          f"first one), best variant; load average {load_average()}")
    for ncpu in (2, 8):
        cpus = CPUS[:ncpu]
        if len(cpus) < ncpu:
            print(f"only {len(CPUS)} CPUs: no {ncpu}-CPU sweep")
            continue
        results, used = {}, {}
        for r in range(REPEATS):
            for load in ("alone", "busy"):
                order = COUNTS if r % 2 == 0 else COUNTS[::-1]
                loops = BusyLoops(cpus) if load == "busy" else None
                if loops:
                    loops.__enter__()
                try:
                    for threads in order:
                        USED_THREADS.clear()
                        times, _ = ours(folder, wav, cpus, threads, "best", 3)
                        results.setdefault((load, threads), []).extend(times[1:])
                        used.setdefault((load, threads), []).extend(USED_THREADS[1:])
                finally:
                    if loops:
                        loops.__exit__()
        print(f"-- {ncpu} CPUs ({cpu_list(cpus)}), load average now {load_average()}")
        for load in ("alone", "busy"):
            best = min(statistics.median(results[(load, t)]) for t in COUNTS)
            for threads in COUNTS:
                values = results[(load, threads)]
                label = f"{threads} threads" if threads else \
                    f"rule ({'/'.join(str(t) for t in used[(load, threads)])})"
                print(f"{ncpu} CPUs {load:5} {label:9}: {stats(values)}  "
                      f"x{statistics.median(values) / best:.2f} of the fastest")
        sys.stdout.flush()


def main():
    flags = cpu_flags()
    print(f"CPU: {cpu_name()}, {len(CPUS)} CPUs usable; AVX2 {'avx2' in flags}, "
          f"AVX-512 {'avx512f' in flags}, VNNI {'avx512_vnni' in flags}, "
          f"AMX {'amx_int8' in flags}")
    print(f"load average before: {load_average()}, repeats {REPEATS}")
    wav = os.path.join(WORK, "tone-5s.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", "5",
                    "sine", "200-240", "vol", "0.3"], check=True)
    if "variants" in PARTS:
        variants_part(wav)
    if "threads" in PARTS:
        threads_part(wav)
    print(f"\nload average after: {load_average()}")


WORK = tempfile.mkdtemp(prefix="parlomi-cpu-bench-")
HOME = os.path.join(WORK, "home")
EMPTY = os.path.join(WORK, "empty")
os.makedirs(HOME)
os.makedirs(EMPTY)
# The engine's program looks for backend modules beside itself: a copy in an empty folder finds
# none there (its libraries it finds by its run path).
shutil.copy(CLI, EMPTY)
CLI = os.path.join(EMPTY, os.path.basename(CLI))
try:
    main()
finally:
    shutil.rmtree(WORK, ignore_errors=True)
