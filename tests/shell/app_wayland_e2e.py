#!/usr/bin/env python3
"""The parlomi program end to end in a headless sway session (tests/harness/with-sway.sh with
the harness's virtual microphone), where no application can watch the keyboard.

A generated model whose every transcription is a planted sentence sits in the models folder, and
recording_mode is "hold". A Qt Wayland text window of another process has the focus. Parlomi
must say that no hotkey works and name the command to bind (never "Press F8"). Then:
1. `parlomi --hotkey-down` three times (a held key's repeats), speech into the microphone,
   `parlomi --hotkey-up`: one recording, and the planted text arrives in the text window by the
   virtual keyboard and the data-control clipboard. While it records, the status pill shows on
   the overlay layer at the bottom centre (a grim screenshot, kept) and the text
   window keeps the focus. The pill, dragged with a virtual pointer, moves where it is dropped,
   and the text window still keeps the focus; the drop is saved as the overlay's offsets.
2. The same through sway's own key bindings (bindsym F8 / bindsym --release F8), F8 held for
   two seconds while the speech plays: the pill shows again where it was dropped, and the text
   arrives a second time.
3. `parlomi --toggle` twice, then `--start` and `--cancel`: a dictation, and a recording thrown
   away (no third text).

usage: app_wayland_e2e.py PARLOMI TEXTBOX MAKE_MODEL INJECT
(screenshots go to $SWAY_DIR/artifacts)
"""

import json
import os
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
SWAY_DIR = os.environ["SWAY_DIR"]
ARTIFACTS = os.path.join(SWAY_DIR, "artifacts")


def focused_app():
    """The app id of the window that has sway's focus."""
    tree = json.loads(run("swaymsg", "-t", "get_tree"))
    stack = [tree]
    while stack:
        node = stack.pop()
        if node.get("focused"):
            return node.get("app_id") or node.get("name")
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return None


def remote(*options):
    result = subprocess.run([PARLOMI, *options], capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        fail(f"parlomi {' '.join(options)} failed: {result.stderr.strip()}")


def pixels(png):
    """The screenshot's pixels (RGB bytes, row after row), through ImageMagick; None without
    it."""
    if shutil.which("convert") is None:
        return None
    return subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True).stdout


def check_pill(before_png, during_png):
    """The pill is at the bottom centre of the 1280x720 output, over the text window: there the
    screen differs from the screenshot before it showed; beside it and above it nothing
    changed, and the margin around the pill shows the window through its shadow."""
    before, during = pixels(before_png), pixels(during_png)
    if before is None:
        print("no ImageMagick: the screenshots are not looked at", flush=True)
        return
    width, height = 1280, 720
    for data in (before, during):
        if len(data) != width * height * 3:
            fail(f"a screenshot has {len(data)} bytes, not {width}x{height} pixels")

    def pixel(data, x, y):
        i = (y * width + x) * 3
        return tuple(data[i:i + 3])

    top = height - 16 - 95  # the pill window's top row (overlay_position's bottom centre)
    left = (width - 320) // 2
    # The status dot: 10 px window margin and 20 px pill margin from the left, 14 px wide,
    # green while recording.
    dot = (left + 10 + 20 + 7, top + 95 // 2)
    untouched = [(left - 40, dot[1]), (left + 320 + 40, dot[1]), (width // 2, top - 40)]
    r, g, b = pixel(during, *dot)
    print("status dot before", pixel(before, *dot), "during", (r, g, b), flush=True)
    if not (g > 150 and g > r + 60 and g > b + 30):
        fail("no green status dot of the pill at the bottom centre of the screen")
    for point in untouched:
        if pixel(before, *point) != pixel(during, *point):
            fail(f"the screen changed at {point}, outside the pill")
    # In the window's transparent margin (10 px around the pill) the text window shows
    # through: changed at most a little by the shadow, never covered.
    margin = (left + 2, top + 2)
    b, d = pixel(before, *margin), pixel(during, *margin)
    print("margin before", b, "during", d, flush=True)
    if max(abs(x - y) for x, y in zip(b, d)) > 60:
        fail("the pill's margin is not see-through")


DRAG = (-400, -300)  # how far the pill is dragged in the first dictation


def dot_is_green_at(png, left, top):
    """The pill window's status dot (10 px window margin and 20 px pill margin from the left,
    14 px wide) is green in the screenshot, for a pill window whose top-left corner is at
    (left, top)."""
    data = pixels(png)
    if data is None:
        return True
    i = ((top + 95 // 2) * 1280 + left + 10 + 20 + 7) * 3
    r, g, b = data[i:i + 3]
    return g > 150 and g > r + 60 and g > b + 30


def wait_for_screen(name, condition, what, timeout=10):
    """Takes grim screenshots (kept as NAME) until `condition(png)` holds."""
    path = os.path.join(ARTIFACTS, name)

    def holds():
        run("grim", path)
        return condition(path)
    wait_for(holds, timeout, what, poll=0.2)
    return path


def dictation_by(press, release, box, log, speech, expected_text):
    mark = log.count()
    speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
    wait_for_playback()
    press()
    wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the recording")
    if speaker.wait(timeout=30) != 0:
        fail("paplay could not play into the virtual microphone")
    release()
    wait_for(lambda: log.find(r"Hotkey released, stopping recording", mark), 10, "the stop")
    _, output = wait_for(lambda: log.find(r"Final Transcription Output: '(.*)'$", mark), 240,
                         "the transcript")
    if output.group(1) != PLANTED:
        fail(f"transcript {output.group(1)!r} is not the planted text")
    box.wait_for_text(expected_text)
    starts = 0
    i = mark
    while (found := log.find(r"Starting Recording\.\.\.", i)):
        starts += 1
        i = found[0] + 1
    if starts != 1:
        fail(f"{starts} recordings started for one held key")


def main():
    os.makedirs(HOME, exist_ok=True)
    fresh_home(HOME, {"recording_mode": "hold", "silence_duration": 30,
                      "input_method": "Clipboard Paste", "space_between_dictations": False})
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         PLANTED)
    os.environ["QT_QPA_PLATFORM"] = "wayland"
    box = TextWindow(TEXTBOX)
    wait_for(lambda: focused_app() not in (None, "root"), 10, "the text window's focus")
    target = focused_app()

    app, log = start_program(PARLOMI)
    try:
        _, ready = wait_for(lambda: log.find(r"Parlomi is ready\. (.*)$"), 30, "the start")
        print("ready line:", ready.group(0), flush=True)
        if "F8" in ready.group(1) or "--toggle" not in ready.group(1):
            fail("the ready line does not name the command to bind")
        if not log.find(r"Hotkey: none on this desktop"):
            fail("the log does not say that no hotkey works")
        if not log.find(r"Text: virtual keyboard \+ clipboard"):
            fail("the log does not name the text mechanism")
        if not log.find(r"bindsym --release F8 exec .* --hotkey-up"):
            fail("the log does not give the sway lines to bind")
        wait_for(lambda: log.find(r"Model warmed up|Model warm-up failed"), 240, "the model to load and warm up")

        speech = os.path.join(HOME, "speech.wav")
        run("espeak-ng", "-w", speech, "Please write down this sentence for me.")

        # 1. The commands, with the repeats of a held key.
        os.makedirs(ARTIFACTS, exist_ok=True)
        before = os.path.join(ARTIFACTS, "wayland-before.png")
        run("grim", before)

        def press():
            for _ in range(3):
                remote("--hotkey-down")
            time.sleep(0.5)
            shot = os.path.join(ARTIFACTS, "wayland-recording.png")
            run("grim", shot)
            print("saved", shot, flush=True)
            check_pill(before, shot)
            if focused_app() != target:
                fail(f"the pill took the focus ({focused_app()!r} instead of {target!r})")
            # Dragged by its middle, the pill goes where it is dropped.
            left, top = (1280 - 320) // 2, 720 - 16 - 95
            run(INJECT, "drag", str(left + 160), str(top + 47), str(DRAG[0]), str(DRAG[1]), "12")
            wait_for_screen("wayland-dragged.png",
                            lambda png: dot_is_green_at(png, left + DRAG[0], top + DRAG[1]) and
                            not dot_is_green_at(png, left, top),
                            "the pill where it was dropped, and no more at the bottom centre")
            if focused_app() != target:
                fail(f"the drag took the focus ({focused_app()!r} instead of {target!r})")
            print("dragged to", (left + DRAG[0], top + DRAG[1]), flush=True)

            # The drop is kept as the overlay's offsets, for the next start too.
            def saved_offsets():
                try:
                    with open(os.path.join(HOME, "settings.json"), encoding="utf-8") as f:
                        saved = json.load(f)
                except (OSError, ValueError):
                    return None
                offsets = (saved.get("overlay_offset_x"), saved.get("overlay_offset_y"))
                return offsets if offsets == DRAG else None
            wait_for(saved_offsets, 10, f"the offsets {DRAG} of the drop in settings.json")
        dictation_by(press, lambda: remote("--hotkey-up"), box, log, speech, PLANTED)
        print("delivered by the commands:", PLANTED, flush=True)

        # 2. Sway's key bindings of F8, held while the speech plays.
        holder = {}

        # Hidden when "Ready" has lingered, the pill is off the screen.
        left, top = (1280 - 320) // 2, 720 - 16 - 95
        dot = (left + DRAG[0] + 37, top + DRAG[1] + 47)

        def pill_gone(png):
            data = pixels(png)
            i = (dot[1] * 1280 + dot[0]) * 3
            return data is None or data[i:i + 3] == pixels(before)[i:i + 3]
        wait_for_screen("wayland-hidden.png", pill_gone, "the pill off the screen after the "
                        "dictation")

        def hold_f8():
            mark = log.count()
            holder["wtype"] = subprocess.Popen(["wtype", "-k", "Shift_L", "-P", "F8", "-s",
                                                "6000", "-p", "F8"])
            wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10,
                     "the second recording")
            wait_for_screen("wayland-shown-again.png",
                            lambda png: dot_is_green_at(png, left + DRAG[0], top + DRAG[1]),
                            "the pill shown again where it was dropped")
            print("shown again where it was dropped", flush=True)

        def let_go():
            holder["wtype"].wait(timeout=20)
        dictation_by(hold_f8, let_go, box, log, speech, PLANTED + PLANTED)
        print("delivered by sway's key bindings", flush=True)

        # 3. Toggle twice: a dictation; start and cancel: nothing.
        mark = log.count()
        speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
        wait_for_playback()
        remote("--toggle")
        speaker.wait(timeout=30)
        remote("--toggle")
        wait_for(lambda: log.find(r"Final Transcription Output", mark), 240, "the toggled one")
        box.wait_for_text(PLANTED * 3)
        mark = log.count()
        remote("--start")
        wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the started one")
        remote("--cancel")
        wait_for(lambda: log.find(r"Recording cancelled\.", mark), 10, "the cancel")
        time.sleep(1.0)
        if log.find(r"Stopping and Transcribing", mark):
            fail("a cancelled recording was transcribed")
        print("toggle, start and cancel: as they should", flush=True)
    finally:
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
        box.close()


if __name__ == "__main__":
    main()
