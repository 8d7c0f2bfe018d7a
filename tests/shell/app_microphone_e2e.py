#!/usr/bin/env python3
"""The program itself on the test desktop and the microphone as the user meets it: the Audio page
lists the microphones by their own names and takes up one plugged in while it runs, the live
level holds the microphone only while the page is on show (the sound server's own list of
streams says so), and the settings window closed, or opened again on the Audio page, leaves
nothing open that should not be.

usage: app_microphone_e2e.py PARLOMI MAKE_MODEL ARTIFACTS
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import ensure_planted_model, fail, fresh_home, run, start_program, wait_for  # noqa: E402

PARLOMI, MAKE_MODEL, ARTIFACTS = sys.argv[1:4]
HOME = os.environ["PARLOMI_HOME"]
# Where a person clicks, in the settings window at scale 1.0: the fourth section of the sidebar
# (Audio) and the input device list beside it.
AUDIO_SECTION = (100, 200)
DEVICE_LIST = (611, 114)


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name)], check=False)


def program_streams():
    """The programs' streams from microphones (the harness's remapping module reads one too)."""
    out = run("pactl", "list", "short", "source-outputs")
    return sum(1 for line in out.splitlines() if "protocol-native" in line)


def expect_streams(count, what):
    try:
        wait_for(lambda: program_streams() == count, 5, what)
    except SystemExit:
        screenshot("failed.png")
        raise
    print(f"{what}: {count} stream(s) from a microphone", flush=True)


def settings_window():
    return wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "Parlomi Settings"],
        capture_output=True, text=True).stdout.split(), 10, "the settings window")[0]


def close_with_escape(window):
    # The window has the focus after the clicks; asking the window manager is only a help.
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False,
                   capture_output=True)
    run("xdotool", "key", "Escape")


def click(window, at):
    run("xdotool", "mousemove", "--window", window, str(at[0]), str(at[1]), "click", "1")


def main():
    fresh_home(HOME, {"keep_microphone_open": "never", "ui_scale": 1.0})
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         "Parlomi heard the microphone.")
    app, log = start_program(PARLOMI)
    modules = []
    try:
        wait_for(lambda: log.find(r"Model loaded successfully"), 60, "the model to load")
        expect_streams(0, "idle")

        # A second start shows the running program's settings; the user goes to Audio.
        subprocess.run([PARLOMI], env=dict(os.environ, HF_HUB_OFFLINE="1"), timeout=20,
                       capture_output=True)
        window = settings_window()
        time.sleep(0.5)
        click(window, AUDIO_SECTION)
        expect_streams(1, "the Audio page on show")

        # A microphone plugged in while the page is open.
        modules.append(run("pactl", "load-module", "module-null-sink", "sink_name=desk_sink",
                           "rate=16000", "channels=1",
                           "sink_properties=device.description=DeskSink").strip())
        modules.append(run("pactl", "load-module", "module-remap-source",
                           "master=desk_sink.monitor", "source_name=desk_mic",
                           "source_properties='device.description=\"Desk Microphone\"'").strip())
        mark = log.count()
        wait_for(lambda: log.find(r"Audio devices preloaded: 2 found", mark), 10,
                 "the new microphone to be listed")
        time.sleep(0.3)
        click(window, DEVICE_LIST)
        time.sleep(0.8)
        screenshot("audio-devices.png")
        run("xdotool", "key", "Escape")  # closes the list
        time.sleep(0.3)

        close_with_escape(window)
        expect_streams(0, "the settings window closed")

        # Opened again: it comes back on the Audio page, and so does the level.
        subprocess.run([PARLOMI], env=dict(os.environ, HF_HUB_OFFLINE="1"), timeout=20,
                       capture_output=True)
        window = settings_window()
        expect_streams(1, "the settings window opened again on the Audio page")
        time.sleep(1.0)  # the window built before ends meanwhile; the level stays
        expect_streams(1, "a second later")

        # Unplugged: the list follows.
        mark = log.count()
        for module in reversed(modules):
            run("pactl", "unload-module", module)
        modules.clear()
        wait_for(lambda: log.find(r"Audio devices preloaded: 1 found", mark), 10,
                 "the microphone unplugged to leave the list")
        close_with_escape(window)
        expect_streams(0, "the settings window closed again")
    finally:
        for module in reversed(modules):
            subprocess.run(["pactl", "unload-module", module], check=False)
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
    print("PASS", flush=True)


main()
