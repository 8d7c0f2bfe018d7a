#!/usr/bin/env python3
"""The parlomi program on the test desktop with a damaged speech model and a model hub on
loopback that fails, then recovers.

The chosen model (tiny) is a generated model whose model.bin is cut short. At start the log,
the pill and a notification say that it is damaged (screenshots kept in ARTIFACTS, looked at
by a person); F8 pastes nothing into the focused text window. The settings screen's Speech page
shows the model as damaged; Repair, clicked there with the mouse while the hub refuses the
model's file, fails and says why; Repair again, once the hub serves the file, downloads and
loads the model, the damaged folder is kept aside, and the next dictation arrives in the text
window.

usage: app_models_e2e.py PARLOMI TEXTBOX MAKE_MODEL ARTIFACTS
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness")
sys.path.insert(0, HARNESS)
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import (TextWindow, ensure_planted_model, fail, focus_window,  # noqa: E402
                         fresh_home, run, start_program, wait_for, wait_for_playback)
from serve_model_hub import start_model_hub  # noqa: E402

PARLOMI, TEXTBOX, MAKE_MODEL, ARTIFACTS = sys.argv[1:5]
PLANTED = "Parlomi repaired its model."
HOME = os.environ["PARLOMI_HOME"]
MODELS = os.path.join(HOME, "models")
SOURCE = os.path.join(HOME, "planted")  # the good model the hub serves
DAMAGED = os.path.join(MODELS, "faster-whisper-tiny")
REFUSE_FILES = [{"path": "/_lfs/", "kind": "status", "status": 403, "times": -1}]


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", path], check=False)
    print("saved", path, flush=True)


def serve(endpoint, faults):
    """Publishes SOURCE as Systran/faster-whisper-tiny with `faults`."""
    files = {name: {"path": os.path.join(SOURCE, name), "lfs": name == "model.bin"}
             for name in sorted(os.listdir(SOURCE)) if name != "planted.txt"}
    state = {"repos": {"Systran/faster-whisper-tiny": {
        "commit": hashlib.sha1(b"repaired").hexdigest(), "files": files}},
        "token": None, "faults": faults}
    request = urllib.request.Request(endpoint + "/_admin/state", data=json.dumps(state).encode(),
                                     method="PUT")
    urllib.request.urlopen(request, timeout=10).read()


def settings_window():
    found = wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "Parlomi Settings"],
        capture_output=True, text=True).stdout.split(), 10, "the settings screen")
    window = found[0]
    geometry = run("xdotool", "getwindowgeometry", "--shell", window)
    values = dict(line.split("=") for line in geometry.split())
    return window, int(values["X"]), int(values["Y"])


def click_at(x, y):
    run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")


def prepare():
    fresh_home(HOME, {"model_size": "tiny", "silence_duration": 1.5,
                      "space_between_dictations": False, "vad_filter": False})
    ensure_planted_model(MAKE_MODEL, SOURCE, PLANTED, "--shape", "tiny", "--type", "int8")
    shutil.rmtree(MODELS, ignore_errors=True)
    os.makedirs(MODELS)
    shutil.copytree(SOURCE, DAMAGED)
    model = os.path.join(DAMAGED, "model.bin")
    os.truncate(model, os.path.getsize(model) // 2)


def dictate(box, log, speech):
    mark = log.count()
    focus_window(box.window)
    speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
    wait_for_playback()
    run("xdotool", "key", "F8")
    wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the recording")
    if speaker.wait(timeout=30) != 0:
        fail("paplay could not play into the virtual microphone")
    wait_for(lambda: log.find(r"Stopping and Transcribing", mark), 20, "the silence stop")
    return mark


def main():
    prepare()
    hub, endpoint = start_model_hub(SOURCE, ("tiny",), REFUSE_FILES)
    serve(endpoint, REFUSE_FILES)
    box = TextWindow(TEXTBOX)
    app, log = start_program(PARLOMI, {"HF_HUB_OFFLINE": "0", "HF_ENDPOINT": endpoint})
    speech = os.path.join(HOME, "speech.wav")
    run("espeak-ng", "-w", speech, "Please write this down for me.")
    try:
        # Damaged at start: told before anybody speaks, and not loaded.
        _, damaged = wait_for(lambda: log.find(
            r"The speech model tiny is damaged: (model\.bin is cut short or damaged .*)\. "
            r"Repair it in Settings -> Model Info\.$"), 30, "the damaged model to be told")
        print("told:", damaged.group(0), flush=True)
        time.sleep(0.8)
        screenshot("models-1-damaged-at-start.png")
        if log.find(r"Loading Model: tiny"):
            fail("the damaged model was loaded")

        # F8: a recording, a failed transcription, nothing pasted.
        mark = dictate(box, log, speech)
        wait_for(lambda: log.find(r"Failed to load model: ", mark), 30, "the failed load")
        time.sleep(1.0)
        screenshot("models-2-after-f8.png")
        if box.lines.find(r"^TEXT .+"):
            fail("a failed dictation pasted something")

        # The settings screen (a second start brings it up), its Speech page, Repair.
        subprocess.run([PARLOMI], env=dict(os.environ, HF_HUB_OFFLINE="1"), timeout=20,
                       capture_output=True)
        window, x, y = settings_window()
        time.sleep(0.5)
        click_at(x + 61, y + 164)  # the sidebar's Speech (scale 1.0)
        time.sleep(0.5)
        screenshot("models-3-speech-damaged.png")
        mark = log.count()
        click_at(x + 628, y + 188)  # Repair, right of "Damaged"
        wait_for(lambda: log.find(r"Download of Whisper tiny \(repair\) failed: (.*)$", mark), 60,
                 "the repair to fail while the hub refuses the file")
        time.sleep(0.5)
        screenshot("models-4-repair-failed.png")
        if not log.find(r"HTTP 403", mark):
            fail("the failure does not say what the hub answered")

        # The hub serves the file again: Repair downloads and loads the model.
        serve(endpoint, [])
        mark = log.count()
        click_at(x + 628, y + 188)
        wait_for(lambda: log.find(r"Model loaded successfully\.", mark), 60,
                 "the repaired model to load")
        time.sleep(0.5)
        screenshot("models-5-repaired.png")
        if not os.path.isdir(DAMAGED + ".damaged"):
            fail("the damaged folder was not kept aside")
        run("xdotool", "windowminimize", "--sync", window)

        # And dictation works again.
        mark = dictate(box, log, speech)
        _, output = wait_for(lambda: log.find(r"Final Transcription Output: '(.*)'$", mark), 60,
                             "the transcript")
        if output.group(1) != PLANTED:
            fail(f"transcript {output.group(1)!r} is not the planted text")
        box.wait_for_text(PLANTED)
        print("delivered after the repair:", PLANTED, flush=True)
    finally:
        if app.poll() is None:
            app.terminate()
            try:
                app.wait(timeout=10)
            except subprocess.TimeoutExpired:
                app.kill()
        box.close()
        hub.stdin.close()
    print("PASS", flush=True)


main()
