#!/usr/bin/env python3
"""Figures of the running parlomi program, on the test desktop.

A small-shaped generated model (planted text, so every run decodes the same tokens) sits in the
models folder. Two sets of rounds, each with a program started anew:
- manual stop: F8, 5 s of audio into the virtual microphone, F8 again, the text in a focused
  window. Printed: hotkey -> recording started, stop -> text delivered (total, the engine's
  transcription, and the rest: the shell's own share), the program's CPU use and wake-ups (its
  threads' context switches) a second while idle with the overlay hidden, and its resident
  memory after start with the model loaded; and stop -> text of the same dictation alone and
  beside one busy loop per CPU the program may use (another program keeping every core busy),
  alternating, with their ratio (a fair share of the processors would make it 2);
- the default settings (int8, beam 5, voice filter on, language detected, the silence auto-stop
  after `silence_duration`): F8 and the same speech, nothing else. Printed: end of speech ->
  text delivered, auto-stop -> text delivered, how much of the transcription ran before the
  auto-stop (the early start), and the first ÷ the third dictation of the program.

usage: app_bench.py PARLOMI TEXTBOX MAKE_MODEL [ROUNDS]
"""

import datetime
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "harness"))
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import OutputLines, ensure_planted_model, run, wait_for  # noqa: E402

PARLOMI, TEXTBOX, MAKE_MODEL = sys.argv[1:4]
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 3
HOME = os.environ["PARLOMI_HOME"]
PLANTED = "This sentence is what the benchmark model always hears."
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class Log(OutputLines):
    """The program's log lines; find() answers with the line's own timestamp."""

    def find(self, pattern, start=0):
        found = super().find(pattern, start)
        if not found:
            return None
        line = self.lines[found[0]]
        return found[0], datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S,%f").timestamp()


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def context_switches(pid):
    """Voluntary and involuntary context switches of all the process's threads so far: each
    is one wake-up of a thread, or one preemption of a running one."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            for line in open(f"/proc/{pid}/task/{task}/status"):
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split()[1])
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return total


def start_busy_loops():
    """One busy loop per CPU this process may use."""
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"])
            for _ in range(len(os.sched_getaffinity(0)))]


def stop_busy_loops(loops):
    for loop in loops:
        loop.kill()
        loop.wait()


def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


MANUAL_SETTINGS = {"silence_duration": 30.0, "model_size": "small", "compute_type": "int8",
                   "vad_filter": False}
DEFAULT_SETTINGS = {"model_size": "small", "compute_type": "int8"}


def wait_for_warm_model(log):
    """The model is loaded and its warm-up pass is over: a dictation now competes with nothing
    (the pass takes about as long as a transcription, so a fixed wait could cut into it)."""
    wait_for(lambda: log.find(r"Model loaded successfully"), 300, "the model", poll=0.01)
    wait_for(lambda: log.find(r"Model warmed up|Model warm-up failed"), 60, "the warm-up",
             poll=0.01)


def write_settings(settings):
    with open(os.path.join(HOME, "settings.json"), "w") as f:
        json.dump(settings, f)


def prepare():
    os.makedirs(HOME, exist_ok=True)
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         PLANTED, "--shape", "small", "--type", "int8")
    speech = os.path.join(HOME, "speech-5s.wav")
    run("sox", "-n", "-r", "16000", "-c", "1", os.path.join(HOME, "pad.wav"), "trim", "0", "5")
    run("espeak-ng", "-w", os.path.join(HOME, "words.wav"),
        "This is a five second dictation for the benchmark of the application.")
    run("sox", os.path.join(HOME, "words.wav"), "-r", "16000", "-c", "1",
        os.path.join(HOME, "words16.wav"))
    run("sox", "-m", os.path.join(HOME, "words16.wav"), os.path.join(HOME, "pad.wav"), speech,
        "trim", "0", "5")
    words = float(run("soxi", "-D", os.path.join(HOME, "words16.wav")))
    return speech, words


def median(values):
    return statistics.median(values) if values else float("nan")


def transcription_times(log, mark):
    """(start, end) of the transcription whose text was delivered after `mark`: the last one
    started before the text (the early start during the quiet stretch may have begun it before
    the stop; one that sound cancelled is followed by another)."""
    decoded_at, decoded = log.find(r"Final Transcription Output", mark)
    began, start = None, mark
    while (found := log.find(r"Starting transcription", start)) and found[0] < decoded_at:
        began, start = found[1], found[0] + 1
    return began, decoded


def start_app():
    # The transcript lines it times are debug lines.
    env = dict(os.environ, HF_HUB_OFFLINE="1", PARLOMI_LOG_LEVEL="debug")
    app = subprocess.Popen([PARLOMI], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, env=env)
    return app, Log(app.stdout)


def stop_app(app):
    app.terminate()
    try:
        app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        app.kill()


def auto_stop_rounds(window, speech, words):
    """Dictations ended by the silence auto-stop, with the default settings."""
    write_settings(DEFAULT_SETTINGS)
    app, log = start_app()
    after_speech_ms, after_stop_ms, early_ms, engine_ms = [], [], [], []
    early_used = 0
    try:
        wait_for_warm_model(log)
        for _ in range(ROUNDS):
            run("xdotool", "windowactivate", "--sync", window)
            mark = log.count()
            run("xdotool", "key", "F8")
            wait_for(lambda: log.find(r"Audio recording started", mark), 10, "the recording")
            played = time.time()
            subprocess.run(["paplay", "--device=vmic_sink", speech], check=True)
            speech_ended = played + words
            _, stopped = wait_for(lambda: log.find(r"Silence detected, stopping", mark), 60,
                                  "the auto-stop")
            _, delivered = wait_for(lambda: log.find(r"Text injection complete", mark), 300,
                                    "the delivery")
            began, decoded = transcription_times(log, mark)
            if log.find(r"Using the transcription started before the stop", mark):
                early_used += 1
            after_speech_ms.append((delivered - speech_ended) * 1000)
            after_stop_ms.append((delivered - stopped) * 1000)
            early_ms.append(max(0.0, stopped - began) * 1000)
            engine_ms.append((decoded - began) * 1000)
    finally:
        stop_app(app)
    return after_speech_ms, after_stop_ms, early_ms, engine_ms, early_used


def main():
    speech, words = prepare()
    textbox = subprocess.Popen([TEXTBOX], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
    window = textbox.stdout.readline().split()[1]
    OutputLines(textbox.stdout)  # keeps its pipe drained
    run("xdotool", "windowactivate", "--sync", window)

    write_settings(MANUAL_SETTINGS)
    app, log = start_app()
    try:
        wait_for_warm_model(log)
        rss_after_start = rss_mib(app.pid)

        hotkey_ms, total_ms, engine_ms, busy_pairs = [], [], [], []
        engine_full_ms, engine_pairs = [], []
        loops = []
        for round_number in range(2 * ROUNDS):
            beside_loops = round_number % 2 == 1
            loops = start_busy_loops() if beside_loops else []
            run("xdotool", "windowactivate", "--sync", window)
            mark = log.count()
            pressed = time.time()
            run("xdotool", "key", "F8")
            _, started = wait_for(lambda: log.find(r"Audio recording started", mark), 10,
                                  "the recording")
            if not beside_loops:
                hotkey_ms.append((started - pressed) * 1000)
            player = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
            player.wait()
            round_mark, mark = mark, log.count()
            stopped = time.time()
            run("xdotool", "key", "F8")
            _, delivered = wait_for(lambda: log.find(r"Text injection complete", mark), 300,
                                    "the delivery")
            began, decoded = transcription_times(log, round_mark)
            stop_busy_loops(loops)
            if beside_loops:
                busy_pairs.append((total_ms[-1], (delivered - stopped) * 1000))
                engine_pairs.append((engine_full_ms[-1], (decoded - began) * 1000))
                continue
            # The whole transcription, also its part before the stop (the early start).
            engine_full_ms.append((decoded - began) * 1000)
            total_ms.append((delivered - stopped) * 1000)
            # Only the transcription's part after the stop is waited for.
            engine_ms.append((decoded - max(began, stopped)) * 1000)

        time.sleep(4.0)  # the overlay hides 2.5 s after Ready
        before, t0 = cpu_seconds(app.pid), time.monotonic()
        switches_before = context_switches(app.pid)
        time.sleep(10.0)
        idle_wakeups = (context_switches(app.pid) - switches_before) / (time.monotonic() - t0)
        idle_cpu = (cpu_seconds(app.pid) - before) / (time.monotonic() - t0) * 100
        rss_idle = rss_mib(app.pid)
    finally:
        stop_busy_loops(loops)
        stop_app(app)
    try:
        after_speech_ms, after_stop_ms, early_ms, auto_engine_ms, early_used = auto_stop_rounds(
            window, speech, words)
    finally:
        textbox.kill()

    shell_ms = [t - e for t, e in zip(total_ms, engine_ms)]
    print(f"rounds: {ROUNDS}, model: small shape, int8, beam 5, 5 s of audio per dictation")
    print(f"load average: {open('/proc/loadavg').read().split()[0]}")
    print(f"hotkey -> recording started: median {median(hotkey_ms):.0f} ms "
          f"(all: {', '.join(f'{v:.0f}' for v in hotkey_ms)}; includes xdotool's own start)")
    print(f"stop -> text delivered:      median {median(total_ms):.0f} ms")
    print(f"  engine transcription:      median {median(engine_ms):.0f} ms (its part after the stop)")
    print(f"  shell's own share:         median {median(shell_ms):.0f} ms "
          f"(stop, hand-over, paste; includes the 100 ms paste pause)")
    alone_ms = [a for a, _ in busy_pairs]
    beside_ms = [b for _, b in busy_pairs]
    print(f"stop -> text beside {len(os.sched_getaffinity(0))} busy loops: median "
          f"{median(beside_ms):.0f} ms against {median(alone_ms):.0f} ms alone in the same "
          f"rounds: ratio {median(beside_ms) / median(alone_ms):.2f} (pairs: "
          f"{', '.join(f'{a:.0f}/{b:.0f}' for a, b in busy_pairs)})")
    engine_alone = [a for a, _ in engine_pairs]
    engine_beside = [b for _, b in engine_pairs]
    print(f"  the whole transcription (with its part before the stop): median "
          f"{median(engine_beside):.0f} ms beside the loops against {median(engine_alone):.0f} ms "
          f"alone: ratio {median(engine_beside) / median(engine_alone):.2f} (pairs: "
          f"{', '.join(f'{a:.0f}/{b:.0f}' for a, b in engine_pairs)})")
    print(f"idle CPU, overlay hidden:    {idle_cpu:.2f} % of one core over 10 s")
    print(f"idle wake-ups, overlay hidden: {idle_wakeups:.1f} a second (context switches of "
          f"all its threads over 10 s)")
    print(f"resident memory:             {rss_after_start:.0f} MiB after start with the model "
          f"loaded, {rss_idle:.0f} MiB idle after {ROUNDS} dictations")
    print(f"with the default settings (voice filter on, language detected, auto-stop after "
          f"{words:.1f} s of words and the silence):")
    print(f"  end of speech -> text:     median {median(after_speech_ms):.0f} ms "
          f"(all: {', '.join(f'{v:.0f}' for v in after_speech_ms)})")
    print(f"  auto-stop -> text:         median {median(after_stop_ms):.0f} ms "
          f"(all: {', '.join(f'{v:.0f}' for v in after_stop_ms)})")
    print(f"  transcription:             median {median(auto_engine_ms):.0f} ms, of which "
          f"median {median(early_ms):.0f} ms before the auto-stop (early start used in "
          f"{early_used} of {ROUNDS})")
    if len(auto_engine_ms) >= 3:
        print(f"  first / third dictation:   {auto_engine_ms[0] / auto_engine_ms[2]:.2f} "
              f"(transcription times {auto_engine_ms[0]:.0f} / {auto_engine_ms[2]:.0f} ms)")


main()
