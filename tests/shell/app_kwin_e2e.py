#!/usr/bin/env python3
"""The parlomi program end to end in a headless KWin session (tests/harness/with-kwin.sh with
the harness's virtual microphone), where the desktop portal is missing and KDE's shortcut
service, which KWin runs itself, carries the hotkey.

A generated model whose every transcription is a planted sentence sits in the models folder,
recording_mode is "hold" and overlay_position "Top Right". A Qt Wayland text window of another
process has the focus. Keys come from the test's own client through KWin's fake input, as from
a keyboard. Parlomi must say that its hotkey is KDE's global shortcut, and KWin must hold F8
for Parlomi's action; then:
1. F8 pressed: a recording starts, and the status pill shows at the top right of the screen
   (16 pixels in from both edges), over the text window, which shows through the pill's
   margin, and nowhere else (KWin screenshots before and during, kept).
2. F8 let go, with the speech played meanwhile: the recording stops and is transcribed; the
   planted text is on the data-control clipboard for other clients (wl-paste), and Ctrl+V pastes
   it into the text window, which still has the focus.
3. A short tap of F8 toggles (hold mode): the recording goes on after the release and the next
   press stops it.
4. Esc, the cancel key, registered afresh for every recording: a recording thrown away.
No hotkey registration fails on the way.

usage: app_kwin_e2e.py PARLOMI TEXTBOX MAKE_MODEL INJECT (screenshots go to $KWIN_DIR/artifacts)
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True
from e2e_support import (TextWindow, ensure_planted_model, fail, fresh_home,  # noqa: E402
                         run, start_program, wait_for, wait_for_playback)

PARLOMI, TEXTBOX, MAKE_MODEL, INJECT = sys.argv[1:5]
PLANTED = "Parlomi typed this sentence."
HOME = os.environ["PARLOMI_HOME"]
ARTIFACTS = os.path.join(os.environ["KWIN_DIR"], "artifacts")
F8, LEFT_CTRL, V, ESC = "66", "29", "47", "1"
WIDTH, HEIGHT = 1280, 720


def keys(*sequence):
    """Key presses and releases through fake input: keys(F8, "down")."""
    args = []
    for i in range(0, len(sequence), 2):
        args += ["key", sequence[i], sequence[i + 1]]
    run(INJECT, *args)


def screenshot(name):
    """The whole screen by KWin's own screenshot, kept as artifacts/NAME.png."""
    reply = run("dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Screenshot",
                "org.kde.kwin.Screenshot.screenshotFullscreen", "boolean:false")
    found = re.search(r'string "(.*)"', reply)
    if not found or not os.path.exists(found.group(1)):
        fail(f"KWin took no screenshot: {reply!r}")
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    shutil.move(found.group(1), path)
    print("saved", path, flush=True)
    return path


def pixels(png):
    """The screenshot's pixels (RGB bytes, row after row), through ImageMagick."""
    data = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True).stdout
    if len(data) != WIDTH * HEIGHT * 3:
        fail(f"{png} has {len(data)} bytes, not {WIDTH}x{HEIGHT} pixels")
    return data


def pixel(data, x, y):
    i = (y * WIDTH + x) * 3
    return tuple(data[i:i + 3])


def green_dot(png, left, top):
    """The status dot of a pill window at (left, top) is green (10 px window margin and 20 px
    pill margin from the left, 14 px wide)."""
    r, g, b = pixel(pixels(png), left + 10 + 20 + 7, top + 95 // 2)
    return g > 150 and g > r + 60 and g > b + 30


def check_pill_top_right(before_png, during_png):
    """The pill window (320x95) sits 16 pixels in from the top and the right edge: its green
    status dot is there while recording, and the screen beside and below it did not change."""
    before, during = pixels(before_png), pixels(during_png)
    left, top = WIDTH - 16 - 320, 16
    # The status dot: 10 px window margin and 20 px pill margin from the left, 14 px wide.
    dot = (left + 10 + 20 + 7, top + 95 // 2)
    r, g, b = pixel(during, *dot)
    print("status dot before", pixel(before, *dot), "during", (r, g, b), flush=True)
    if not (g > 150 and g > r + 60 and g > b + 30):
        fail("no green status dot of the pill at the top right of the screen")
    # Where the pill would be at the default place (bottom centre), and beside it: unchanged.
    for point in [(WIDTH // 2, HEIGHT - 16 - 95 // 2), (left - 40, dot[1]),
                  (dot[0], top + 95 + 40), (40, 40)]:
        if pixel(before, *point) != pixel(during, *point):
            fail(f"the screen changed at {point}, outside the pill")
    margin = (left + 2, top + 2)
    b, d = pixel(before, *margin), pixel(during, *margin)
    print("margin before", b, "during", d, flush=True)
    if max(abs(x - y) for x, y in zip(b, d)) > 60:
        fail("the pill's margin is not see-through")


def clipboard():
    result = subprocess.run(["wl-paste", "-n"], capture_output=True, text=True, timeout=10)
    return result.stdout


def transcript_after(log, mark):
    _, output = wait_for(lambda: log.find(r"Final Transcription Output: '(.*)'$", mark), 240,
                         "the transcript")
    if output.group(1) != PLANTED:
        fail(f"transcript {output.group(1)!r} is not the planted text")


def main():
    os.makedirs(HOME, exist_ok=True)
    fresh_home(HOME, {"recording_mode": "hold", "silence_duration": 30,
                      "input_method": "Clipboard Paste", "space_between_dictations": False,
                      "overlay_position": "Top Right"})
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         PLANTED)
    os.environ["QT_QPA_PLATFORM"] = "wayland"
    os.environ["PARLOMI_TEXTBOX_MAXIMIZED"] = "1"  # beneath the pill wherever it is
    box = TextWindow(TEXTBOX)
    time.sleep(0.5)  # KWin gives the new window the focus

    app, log = start_program(PARLOMI)
    try:
        _, ready = wait_for(lambda: log.find(r"Parlomi is ready\. (.*)$"), 30, "the start")
        print("ready line:", ready.group(0), flush=True)
        if "F8" not in ready.group(1):
            fail("the ready line does not name the hotkey")
        if not log.find(r"Hotkey: KDE global shortcuts"):
            fail("the log does not say that KDE's global shortcuts carry the hotkey")
        if log.find(r"Failed to bind hotkey"):
            fail("the hotkey was not bound")
        # KWin's shortcut service names Parlomi's action as the holder of F8 (Qt's key code).
        holder = run("dbus-send", "--session", "--print-reply", "--dest=org.kde.kglobalaccel",
                     "/kglobalaccel", "org.kde.KGlobalAccel.action", "int32:16777271")
        print("F8 is held by:", " ".join(re.findall(r'string "(.*)"', holder)), flush=True)
        if re.findall(r'string "(.*)"', holder)[:2] != ["parlomi", "hotkey-f8"]:
            fail("KDE's shortcut service does not give F8 to Parlomi's action")
        wait_for(lambda: log.find(r"Model warmed up|Model warm-up failed"), 240,
                 "the model to load and warm up")
        speech = os.path.join(HOME, "speech.wav")
        run("espeak-ng", "-w", speech, "Please write down this sentence for me.")
        before = screenshot("kwin-before")

        # 1. and 2. Held while the speech plays.
        mark = log.count()
        speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
        wait_for_playback()
        keys(F8, "down")
        wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the recording")
        # Shown from the event loop: a moment may pass before the first frame is there.
        def pill_shown():
            png = screenshot("kwin-recording-top-right")
            return png if green_dot(png, WIDTH - 16 - 320, 16) else None
        check_pill_top_right(before, wait_for(pill_shown, 10, "the pill at the top right",
                                              poll=0.2))
        if speaker.wait(timeout=30) != 0:
            fail("paplay could not play into the virtual microphone")
        keys(F8, "up")
        wait_for(lambda: log.find(r"Hotkey released, stopping recording", mark), 10,
                 "the stop on the release")
        transcript_after(log, mark)
        wait_for(lambda: clipboard() == PLANTED, 10, "the transcript on the clipboard")
        print("on the clipboard:", clipboard(), flush=True)
        keys(LEFT_CTRL, "down", V, "down", V, "up", LEFT_CTRL, "up")
        box.wait_for_text(PLANTED)
        print("pasted into the text window", flush=True)

        # 3. A tap: the recording goes on until the next press.
        mark = log.count()
        speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
        wait_for_playback()
        keys(F8, "down", F8, "up")
        wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the tapped one")
        speaker.wait(timeout=30)
        if log.find(r"Stopping and Transcribing", mark):
            fail("a tap stopped the recording at its release")
        keys(F8, "down", F8, "up")
        wait_for(lambda: log.find(r"Stopping and Transcribing", mark), 10, "the second press")
        transcript_after(log, mark)
        print("tap to toggle: as it should", flush=True)

        # 4. The cancel key.
        mark = log.count()
        keys(F8, "down", F8, "up")
        wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the one to cancel")
        time.sleep(0.3)
        keys(ESC, "down", ESC, "up")
        wait_for(lambda: log.find(r"Recording cancelled\.", mark), 10, "the cancel by Esc")
        time.sleep(1.0)
        if log.find(r"Stopping and Transcribing", mark):
            fail("a cancelled recording was transcribed")
        failed = log.find(r"Failed to bind hotkey.*$")
        if failed:
            fail(f"a hotkey registration failed: {failed[1].group(0)}")
        print("cancelled by Esc; every registration held", flush=True)
    finally:
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
        box.close()


if __name__ == "__main__":
    main()
