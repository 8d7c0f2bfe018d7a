#!/usr/bin/env python3
"""The parlomi program end to end on GNOME's compositor (tests/harness/with-mutter.sh: mutter
headless, the real desktop portal with its GNOME backend, the harness's virtual microphone),
with a stand-in GlobalShortcuts backend behind the real portal (GNOME 43 has none; GNOME 48
does), so that the portal's press and release drive hold-to-talk.

A generated model whose every transcription is a planted sentence sits in the models folder;
recording_mode is "hold" and input_method the default "Clipboard Paste", which GNOME 43 cannot
serve (it offers no clipboard to an application without a focused window): Parlomi types the
text instead. A Qt Wayland text window of another process has the focus.
1. Parlomi names its mechanisms ("Hotkey: desktop portal; Text: desktop portal keys") and
   promises F8, which it bound through the portal.
2. The portal's shortcut pressed, speech into the microphone, released: one recording; at the
   first delivery GNOME's dialog asks whether Parlomi may control the keyboard and is approved
   with keys, and the planted text arrives in the text window. A second dictation arrives
   without a second dialog (one portal session per run).
3. A second run of Parlomi, whose dialog the user refuses: nothing is typed; the log, the tray's
   tooltip and the Home page's text line say why; the text is kept in the history.

usage: app_gnome_e2e.py PARLOMI TEXTBOX MAKE_MODEL
"""

import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True
from e2e_support import (TextWindow, ensure_planted_model, fail, fresh_home,  # noqa: E402
                         run, start_program, wait_for, wait_for_playback)

PARLOMI, TEXTBOX, MAKE_MODEL = sys.argv[1:4]
PLANTED = "Parlomi typed this sentence."
HOME = os.environ["PARLOMI_HOME"]
MUTTER_DIR = os.environ["MUTTER_DIR"]
REFUSED = "you did not allow Parlomi to control the keyboard"


def shortcut(method):
    """Presses or releases F8, as the stand-in GlobalShortcuts backend bound it."""
    run("gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.desktop.parlomi",
        "--object-path", "/parlomi/test", "--method",
        "parlomi.test.Control." + method + "Trigger", "F8")


def dialogs():
    """How many dialogs of GNOME's portal backend the approver has answered."""
    with open(os.path.join(MUTTER_DIR, "approver.log")) as f:
        return sum(1 for line in f if line.startswith("dialog "))


def dictate(log, speech):
    """Holds the portal's shortcut while the speech plays; returns the log mark before it."""
    mark = log.count()
    speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
    wait_for_playback()
    shortcut("Press")
    wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the recording")
    shortcut("Press")  # the desktop repeating a held shortcut
    if speaker.wait(timeout=30) != 0:
        fail("paplay could not play into the virtual microphone")
    shortcut("Release")
    wait_for(lambda: log.find(r"Hotkey released, stopping recording", mark), 10, "the stop")
    _, output = wait_for(lambda: log.find(r"Final Transcription Output: '(.*)'$", mark), 240,
                         "the transcript")
    if output.group(1) != PLANTED:
        fail(f"transcript {output.group(1)!r} is not the planted text")
    starts, i = 0, mark
    while (found := log.find(r"Starting Recording\.\.\.", i)):
        starts, i = starts + 1, found[0] + 1
    if starts != 1:
        fail(f"{starts} recordings started for one held shortcut")
    return mark


def start():
    app, log = start_program(PARLOMI)
    _, ready = wait_for(lambda: log.find(r"Parlomi is ready\. (.*)$"), 30, "the start")
    print("ready line:", ready.group(0), flush=True)
    wait_for(lambda: log.find(r"Model warmed up|Model warm-up failed"), 240,
             "the model to load and warm up")
    return app, log


def stop(app):
    app.terminate()
    try:
        app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        app.kill()


def main():
    os.makedirs(HOME, exist_ok=True)
    fresh_home(HOME, {"recording_mode": "hold", "silence_duration": 30,
                      "input_method": "Clipboard Paste", "space_between_dictations": False,
                      "keep_history": True})
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         PLANTED)
    os.environ["QT_QPA_PLATFORM"] = "wayland"
    speech = os.path.join(HOME, "speech.wav")
    run("espeak-ng", "-w", speech, "Please write down this sentence for me.")
    box = TextWindow(TEXTBOX)
    app = None
    try:
        # 1. The mechanisms, the key bound through the portal.
        app, log = start()
        if not log.find(r"Parlomi is ready\. Press F8 to dictate\.$"):
            fail("the ready line does not promise F8")
        if not log.find(r"Hotkey: desktop portal; Text: desktop portal keys\.$"):
            fail("the log does not name the portal's shortcut and keys")
        with open(os.path.join(MUTTER_DIR, "fake-shortcuts.log")) as f:
            if "BOUND F8" not in f.read():
                fail("F8 was not bound through the portal")

        # 2. Hold to talk through the portal's shortcut; GNOME's dialog approved once.
        dictate(log, speech)
        box.wait_for_text(PLANTED, timeout=60)
        if dialogs() != 1:
            fail(f"{dialogs()} dialogs for the first delivery")
        if not log.find(r"no clipboard to paste from: the text is typed instead"):
            fail("the log does not say that the text is typed instead of pasted")
        print("delivered after GNOME's dialog:", PLANTED, flush=True)
        dictate(log, speech)
        box.wait_for_text(PLANTED * 2, timeout=60)
        if dialogs() != 1:
            fail("asked again within the same run")
        print("the second dictation arrived without a dialog", flush=True)
        stop(app)

        # 3. A new run, whose dialog the user refuses.
        with open(os.path.join(MUTTER_DIR, "answer"), "w") as f:
            f.write("refuse\n")
        app, log = start()
        mark = dictate(log, speech)
        wait_for(lambda: log.find(r"Failed to inject text: " + REFUSED, mark), 60,
                 "the refusal in the log")
        wait_for(lambda: log.find(r"The text was not typed; it is kept in the history\.", mark),
                 10, "the kept text")
        wait_for(lambda: log.find(r"Text: desktop portal keys \(not typed: " + REFUSED, mark),
                 10, "the refusal on the Home page's text line")
        wait_for(lambda: log.find(r"Tray tooltip: Parlomi \(Error\) - Press F8 to Record \| "
                                  r"Not typed: " + REFUSED, mark), 10,
                 "the refusal in the tray's tooltip")
        if dialogs() != 2:
            fail(f"{dialogs()} dialogs after the second run's first delivery")
        time.sleep(1.0)
        if box.lines.find(r"^TEXT " + PLANTED * 2 + ".+$"):
            fail("text was typed after the user said no")
        history = sqlite3.connect(os.path.join(HOME, "history.db"))
        texts = [row[0] for row in history.execute("SELECT text FROM entries")]
        history.close()
        if texts.count(PLANTED) != 3:
            fail(f"the history holds {texts!r}, not three dictations")
        print("refused: nothing typed, the reason shown, the text in the history", flush=True)
    finally:
        if app is not None:
            stop(app)
        box.close()


if __name__ == "__main__":
    main()
