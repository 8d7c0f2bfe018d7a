#!/usr/bin/env python3
"""The parlomi program with a desktop portal that remembers approvals (RemoteDesktop version 2:
persist_mode and restore_token, newer than Debian 12's portal, which drops them): a stand-in
for the portal itself on the session bus of a headless mutter session
(tests/harness/with-mutter.sh with MUTTER_FAKE_PORTALS=frontend), the harness's microphone.

1. The first run's first dictation (`parlomi --toggle` twice: no shortcut portal here) asks the
   user once; the portal's token is kept in the data folder in a file that only its owner may
   read, neither in settings.json nor in the log.
2. A second run's dictation hands the token back and is not asked: the desktop allowed it by
   the remembered approval; the keys of both runs reached the portal.

usage: app_portal_restore_e2e.py PARLOMI MAKE_MODEL
"""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True
from e2e_support import (ensure_planted_model, fail, fresh_home, run,  # noqa: E402
                         start_program, wait_for, wait_for_playback)

PARLOMI, MAKE_MODEL = sys.argv[1:3]
PLANTED = "Parlomi typed this sentence."
HOME = os.environ["PARLOMI_HOME"]
TOKEN_FILE = os.path.join(HOME, "desktop-portal-remote-desktop.token")


def portal(method):
    """What the stand-in portal's control object answers (a whole number, or the text)."""
    out = run("gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
              "--object-path", "/parlomi/test", "--method", "parlomi.test.Control." + method)
    return out.strip().strip("(),").strip()


def remote(*options):
    result = subprocess.run([PARLOMI, *options], capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        fail(f"parlomi {' '.join(options)} failed: {result.stderr.strip()}")


def one_run(speech):
    """One run of the program with one dictation; its log lines."""
    app, log = start_program(PARLOMI)
    try:
        wait_for(lambda: log.find(r"Parlomi is ready\."), 30, "the start")
        if not log.find(r"Text: desktop portal keys\.$"):
            fail("the log does not name the portal's keys")
        wait_for(lambda: log.find(r"Model warmed up|Model warm-up failed"), 240,
                 "the model to load and warm up")
        mark = log.count()
        speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
        wait_for_playback()
        remote("--toggle")
        wait_for(lambda: log.find(r"Starting Recording\.\.\.", mark), 10, "the recording")
        speaker.wait(timeout=30)
        remote("--toggle")
        wait_for(lambda: log.find(r"Text injection complete\.", mark), 240, "the delivery")
        if log.find(r"Failed to inject text", mark):
            fail("the delivery failed")
        return [log.lines[i] for i in range(log.count())]
    finally:
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()


def main():
    os.makedirs(HOME, exist_ok=True)
    fresh_home(HOME, {"silence_duration": 30, "input_method": "Simulate Typing",
                      "typing_speed": 6000, "space_between_dictations": False})
    ensure_planted_model(MAKE_MODEL, os.path.join(HOME, "models", "faster-whisper-small"),
                         PLANTED)
    speech = os.path.join(HOME, "speech.wav")
    run("espeak-ng", "-w", speech, "Please write down this sentence for me.")

    # 1. Asked once; the token kept for the owner's eyes only.
    lines = one_run(speech)
    if portal("Asked") != "1" or portal("Restored") != "0":
        fail(f"first run: asked {portal('Asked')}, restored {portal('Restored')}")
    if portal("LastPersistMode") != "2":
        fail("the first run did not ask the desktop to remember the approval")
    if not os.path.exists(TOKEN_FILE):
        fail("no token was kept in the data folder")
    mode = stat.S_IMODE(os.stat(TOKEN_FILE).st_mode)
    if mode != 0o600:
        fail(f"the token file has mode {mode:o}, not 600")
    token = open(TOKEN_FILE).read().strip()
    if not token:
        fail("the token file is empty")
    with open(os.path.join(HOME, "settings.json")) as f:
        if token in f.read():
            fail("the token is in settings.json")
    if any(token in line for line in lines):
        fail("the token is in the log")
    typed = portal("Keysyms")
    print("first run: asked once, token kept with mode 600", flush=True)

    # 2. Restored without asking.
    one_run(speech)
    if portal("Asked") != "1" or portal("Restored") != "1":
        fail(f"second run: asked {portal('Asked')}, restored {portal('Restored')}")
    if portal("LastRestoreToken").strip("'") != token:
        fail("the second run did not hand back the kept token")
    if open(TOKEN_FILE).read().strip() in ("", token):
        fail("the used token was not replaced by the new one")
    if len(portal("Keysyms")) <= len(typed):
        fail("the second run's keys did not reach the portal")
    print("second run: allowed by the remembered approval, not asked", flush=True)


if __name__ == "__main__":
    main()
