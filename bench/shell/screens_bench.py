#!/usr/bin/env python3
"""Start time and memory of the parlomi program with its screens, on the test desktop.

A small-shaped generated model sits in the models folder, so the program starts without the
first-run download. Each round starts the program anew and prints:
- start -> "Parlomi is ready." (the log line after the tray, the overlay, the hotkeys and the
  model load have been set going);
- its resident memory (VmRSS) 3 s after that, with no screen open;
- second start -> the settings window shown by the first program (a second start asks the
  running one for its settings screen), and the resident memory 3 s after that.
The medians of the rounds follow.

usage: screens_bench.py PARLOMI MAKE_MODEL [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "harness"))
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import (ensure_planted_model, fresh_home, start_program,  # noqa: E402
                         visible_windows, wait_for)

PARLOMI, MAKE_MODEL = sys.argv[1:3]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3].isdigit() else 3
HOME = os.environ["PARLOMI_HOME"]
SETTINGS = {"model_size": "small", "compute_type": "int8"}


def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def one_round():
    fresh_home(HOME, SETTINGS)
    began = time.monotonic()
    process, lines = start_program(PARLOMI)
    try:
        index, _ = wait_for(lambda: lines.find(r"Parlomi is ready"), 60, "the program to start")
        ready = lines.arrival(index) - began
        time.sleep(3)
        idle_rss = rss_mib(process.pid)
        before = visible_windows(process.pid)
        asked = time.monotonic()
        subprocess.run([PARLOMI], env=dict(os.environ, HF_HUB_OFFLINE="1"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        wait_for(lambda: len(visible_windows(process.pid) - before) > 0, 30,
                 "the settings window")
        shown = time.monotonic() - asked
        time.sleep(3)
        settings_rss = rss_mib(process.pid)
        return ready, idle_rss, shown, settings_rss
    finally:
        process.kill()
        process.wait()


def main():
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         "Screens.", "--shape", "small", "--type", "int8")
    rounds = []
    for n in range(ROUNDS):
        rounds.append(one_round())
        ready, idle, shown, with_screens = rounds[-1]
        print(f"round {n + 1}: start -> ready {ready * 1000:.0f} ms, idle {idle:.1f} MiB, "
              f"second start -> settings window {shown * 1000:.0f} ms, "
              f"with the settings window {with_screens:.1f} MiB", flush=True)
    med = [statistics.median(r[i] for r in rounds) for i in range(4)]
    print(f"median of {ROUNDS}: start -> ready {med[0] * 1000:.0f} ms; VmRSS idle {med[1]:.1f} MiB; "
          f"settings window after {med[2] * 1000:.0f} ms; VmRSS with it {med[3]:.1f} MiB")


if __name__ == "__main__":
    main()
