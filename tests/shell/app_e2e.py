#!/usr/bin/env python3
"""The parlomi program end to end on the test desktop (Xvfb, openbox, a tray host, PulseAudio's
virtual microphone).

A generated model whose every transcription is a planted sentence sits in the models folder. A
focused text window of another process waits. F8 (xdotool) starts a recording, espeak-ng speaks
into the virtual microphone, the silence auto-stop ends it, and the overlay shows Recording,
Thinking and Ready (screenshots kept in ARTIFACTS). The transcript printed in the log must be
exactly the text that arrives in the window. A second start must leave at once and keep one
instance. Then "Quit Parlomi" from the tray menu, chosen while a transcription runs, must end
the process within 2 s with exit status 0.

usage: app_e2e.py PARLOMI TEXTBOX MAKE_MODEL ARTIFACTS
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import (TextWindow, ensure_planted_model, fail, focus_window,  # noqa: E402
                         fresh_home, run, start_program, visible_windows, wait_for,
                         wait_for_new_window, wait_for_playback)

PARLOMI, TEXTBOX, MAKE_MODEL, ARTIFACTS = sys.argv[1:5]
PLANTED = "Parlomi typed this sentence."
HOME = os.environ["PARLOMI_HOME"]


def instances_with_this_home():
    """Running Parlomi processes of this test (its data folder): other tests of the suite may run
    a Parlomi of their own at the same time."""
    found = subprocess.run(["pgrep", "-x", os.path.basename(PARLOMI)[:15]],
                           capture_output=True, text=True).stdout.split()
    count = 0
    for pid in found:
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"PARLOMI_HOME={HOME}".encode() in environ.read().split(b"\0"):
                    count += 1
        except OSError:
            pass  # ended meanwhile
    return count


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", path], check=False)
    print("saved", path, flush=True)


def prepare_home():
    # Each dictation goes into a cleared text window: no space carried over from the one before.
    fresh_home(HOME, {"silence_duration": 1.5, "unload_models_after_use": True,
                      "space_between_dictations": False})
    # A base-shaped model: a transcription takes long enough to quit in the middle of one.
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         PLANTED, "--shape", "base", "--type", "float16")


def tray_icon_centre():
    """The centre of the tray host's visible window (it holds our icon only)."""
    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "trayer"],
                               capture_output=True, text=True).stdout.split()
        for window in found:
            geometry = run("xdotool", "getwindowgeometry", "--shell", window)
            values = dict(line.split("=") for line in geometry.split())
            x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            if w > 1 and h > 1 and x > 0:
                return x + w // 2, y + h // 2
        return None
    return wait_for(find, 10, "the tray host's window")


def main():
    prepare_home()
    env = dict(os.environ, HF_HUB_OFFLINE="1")

    box = TextWindow(TEXTBOX)
    ready = box.window
    run("xdotool", "windowactivate", "--sync", ready)

    app, log = start_program(PARLOMI)
    try:
        wait_for(lambda: log.find(r"Parlomi is ready"), 30, "the application to start")
        wait_for(lambda: log.find(r"Model loaded successfully"), 60, "the model to load")
        run("xdotool", "windowactivate", "--sync", ready)

        # A second start hands over to the running instance and leaves.
        started = time.monotonic()
        second = subprocess.run([PARLOMI], env=env, capture_output=True, text=True, timeout=20)
        took = time.monotonic() - started
        print("second start:", second.returncode, f"{took:.2f} s", second.stderr.strip())
        if second.returncode != 0 or took > 5:
            fail("a second start did not leave quickly with status 0")
        if app.poll() is not None:
            fail("the first instance ended")
        if instances_with_this_home() != 1:
            fail("more than one instance runs")
        # The running instance answered with its settings screen; it is put aside so that the
        # text window has the focus again.
        settings = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "Parlomi Settings"],
            capture_output=True, text=True).stdout.split(), 10,
            "the settings screen of the running instance")[0]
        time.sleep(0.5)
        screenshot("0-settings.png")
        run("xdotool", "windowminimize", "--sync", settings)
        focus_window(ready)

        # Dictation: F8, speech, the silence auto-stop. The speech starts first, and F8 follows
        # as soon as the sound server plays it: the user talks as the key goes down.
        speech = os.path.join(HOME, "speech.wav")
        run("espeak-ng", "-w", speech,
            "Please write down this sentence for me, and then a second one after it.")
        mark = log.count()
        focus_window(ready)
        speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
        wait_for_playback()
        run("xdotool", "key", "F8")
        wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the recording")
        time.sleep(0.5)
        screenshot("1-recording.png")
        if speaker.wait(timeout=30) != 0:
            fail("paplay could not play into the virtual microphone")
        wait_for(lambda: log.find(r"Stopping and Transcribing", mark), 20, "the silence stop")
        screenshot("2-thinking.png")
        _, output = wait_for(lambda: log.find(r"Final Transcription Output: '(.*)'$", mark), 60,
                             "the transcript")
        transcript = output.group(1)
        box.wait_for_text(transcript)
        time.sleep(0.3)
        screenshot("3-ready.png")
        log_file = os.path.join(HOME, "logs", "parlomi.log")
        if not os.path.exists(log_file) or transcript not in open(log_file).read():
            fail("the log file in the data folder does not hold the session's lines")
        if transcript != PLANTED:
            fail(f"transcript {transcript!r} is not the planted text")
        if not log.find(r"Silence detected, stopping recording", mark):
            fail("the recording did not end by the silence stop")
        print("delivered:", transcript, flush=True)

        # Quit from the tray menu while a transcription runs.
        mark = log.count()
        speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
        wait_for_playback()
        run("xdotool", "key", "F8")
        wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the second recording")
        speaker.wait(timeout=30)
        wait_for(lambda: log.find(r"Starting transcription\.\.\.", mark), 20, "the second job")
        x, y = tray_icon_centre()
        shown = visible_windows(app.pid)
        run("xdotool", "mousemove", str(x), str(y), "click", "3")
        wait_for_new_window(app.pid, shown, 10, "the tray menu")
        screenshot("4-tray-menu.png")
        quit_asked = time.monotonic()
        run("xdotool", "key", "Up", "Return")
        try:
            code = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("the application did not end after Quit Parlomi")
        ended = time.monotonic()
        shutting_down = log.find(r"Parlomi shutting down", mark)
        if not shutting_down:
            fail("the tray's Quit Parlomi was not what ended the program")
        # The menu's own handling of the keys is the desktop's; from the quit on, the program
        # must be gone at once, even with a transcription running and the machine busy with the
        # rest of the suite (about 0.1 s idle or beside six busy loops on two cores).
        took = ended - log.arrival(shutting_down[0])
        print(f"quit: status {code}, {ended - quit_asked:.2f} s after the keys, "
              f"{took:.2f} s after the quit began", flush=True)
        if code != 0 or took > 2.0:
            fail(f"quit took {took:.2f} s with status {code}")
        if log.find(r"Final Transcription Output", mark):
            print("note: the second transcription finished before the quit", flush=True)
        elif not (log.find(r"Leaving without waiting for the running transcription", mark)
                  or log.find(r"Transcription cancelled\.", mark)):
            # Either the program left while the worker was still busy, or the worker saw the
            # cancellation before the quit was through (stopping the microphone takes a moment).
            fail("no sign that the quit left a running transcription behind or cancelled it")
    finally:
        if app.poll() is None:
            app.kill()
        box.close()
    print("PASS", flush=True)


main()
