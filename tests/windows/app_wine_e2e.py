#!/usr/bin/env python3
"""parlomi.exe under Wine on the test desktop (tests/harness/with-harness.sh with openbox: Xvfb,
PulseAudio's virtual microphone), installed as C:\\Parlomi\\bin\\parlomi.exe with its shipped
files in C:\\Parlomi\\share\\parlomi, so its data folder is %LOCALAPPDATA%\\Parlomi.

A planted model sits in the models folder. The application starts and shows its tray icon (in
Wine's tray window); the Run key holds it while run_on_startup is on. In a Windows text window
of another process, F8 sent with SendInput reaches the keyboard hook and starts a recording, the
pill shows (its window answers hit tests on its transparent margin as transparent, on the pill
as its own), espeak-ng speaks into the virtual microphone, the silence stop ends it, and the
planted text arrives in the window as the log's transcript. Settings, the history and the log
are in %LOCALAPPDATA%\\Parlomi. A second start hands over to the first and leaves, and the first
shows its settings screen, whose pages are walked; `parlomi.exe --start` and `--cancel` reach the
running instance. "Quit Parlomi" from the tray menu ends the program. Started again without a
settings file, it writes the defaults into %LOCALAPPDATA%\\Parlomi, and with run_on_startup off
the Run key has no value left. Killed outright, it leaves nothing that keeps the next start from
running; after that one's quit no process of the program remains (Linux's
process list and Wine's).
Screenshots go to ARTIFACTS.

usage: app_wine_e2e.py RUNTIME TEXT_WINDOW_EXE SEND_KEY_EXE HIT_TEST_EXE MAKE_CT2_WHISPER ARTIFACTS
  RUNTIME: the installed folder (with bin/parlomi.exe), inside the Wine prefix's drive C.
Wine's prefix (WINEPREFIX) and WINEDEBUG come from the caller.
"""

import json
import os
import re
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import (OutputLines, ensure_planted_model, fail, focus_window,  # noqa: E402
                         fresh_home, run, wait_for, wait_for_playback)

RUNTIME, TEXT_WINDOW, SEND_KEY, HIT_TEST, MAKE_MODEL, ARTIFACTS = sys.argv[1:7]
PREFIX = os.environ["WINEPREFIX"]
PLANTED = "Parlomi typed this under Windows."
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
VK_F8 = "77"
# Every Wine step has a timeout: a program that misses a DLL or plugin can hang under Wine.
STEP = 60


def windows_path(linux_path):
    """The program's path as Windows names it: on drive C, not on Z: (the Linux root), so that
    nothing of the build tree above it counts as the application's folder."""
    drive_c = os.path.join(PREFIX, "drive_c")
    relative = os.path.relpath(linux_path, drive_c)
    if relative.startswith(".."):
        fail(f"{linux_path} is not on the Wine prefix's drive C")
    return "C:\\" + relative.replace("/", "\\")


EXE = os.path.join(RUNTIME, "bin", "parlomi.exe")
EXE_WINDOWS = windows_path(EXE)


def wine(*args, timeout=STEP, check=True):
    result = subprocess.run(["wine", *args], capture_output=True, text=True, errors="replace",
                            timeout=timeout)
    if check and result.returncode != 0:
        fail(f"wine {' '.join(args)} ended with {result.returncode}: {result.stderr.strip()}")
    return result


def local_appdata():
    """%LOCALAPPDATA% of the prefix's user, as a Linux path."""
    value = wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip()
    path = subprocess.run(["winepath", "-u", value], capture_output=True, text=True,
                          timeout=STEP, check=True).stdout.strip()
    if not path.startswith(PREFIX):
        fail(f"%LOCALAPPDATA% is {value} ({path}), not in the prefix")
    return path


def run_key_value():
    """The Run key's value "Parlomi", or None when it has none."""
    result = wine("reg", "query", RUN_KEY, "/v", "Parlomi", check=False)
    if result.returncode != 0:
        return None
    found = re.search(r"Parlomi\s+REG_SZ\s+(.*)", result.stdout)
    return found.group(1).strip() if found else None


def program_pids():
    """Linux processes of parlomi.exe in this test's Wine prefix (other tests may run their
    own at the same time)."""
    pids = []
    for pid in subprocess.run(["pgrep", "-f", r"parlomi\.exe"], capture_output=True,
                              text=True).stdout.split():
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"WINEPREFIX={PREFIX}".encode() in environ.read().split(b"\0"):
                    pids.append(pid)
        except OSError:
            pass  # ended meanwhile
    return pids


def wine_task_list():
    return wine("tasklist", check=False).stdout.lower()


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", path], check=False, timeout=STEP)
    print("saved", path, flush=True)


def visible(name):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                          capture_output=True, text=True).stdout.split()


def geometry(window):
    values = dict(line.split("=") for line in
                  run("xdotool", "getwindowgeometry", "--shell", window).split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def windows_of_size(width, height):
    found = []
    for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                                 capture_output=True, text=True).stdout.split():
        try:
            if geometry(window)[2:] == (width, height):
                found.append(window)
        except (subprocess.CalledProcessError, ValueError):
            pass  # gone meanwhile
    return found


class Application:
    def __init__(self):
        # The transcript line of the log is a debug line.
        env = dict(os.environ, HF_HUB_OFFLINE="1", PARLOMI_LOG_LEVEL="debug")
        env.pop("PARLOMI_HOME", None)
        self.process = subprocess.Popen(["wine", EXE_WINDOWS], cwd=os.path.dirname(EXE),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, errors="replace", env=env)
        self.log = OutputLines(self.process.stdout, "parlomi.exe: ")

    def wait(self, pattern, timeout, what, start=0):
        found = wait_for(lambda: self.log.find(pattern, start) or self.process.poll() is not None,
                         timeout, what)
        if found is True:
            fail(f"parlomi.exe ended with {self.process.returncode} while waiting for {what}")
        return found

    def quit_from_tray(self, shot):
        """Right-clicks the icon in Wine's tray window and chooses "Quit Parlomi"."""
        tray = wait_for(lambda: visible("Wine System Tray"), 10, "Wine's tray window")[0]
        height = geometry(tray)[3]
        before = all_visible()
        mark = self.log.count()
        # The first icon sits at the window's left edge.
        run("xdotool", "mousemove", "--window", tray, str(height // 2), str(height // 2),
            "click", "3")
        menu = wait_for(lambda: [w for w in all_visible() - before if tall(w)], 10,
                        "the tray menu")[0]
        time.sleep(0.5)
        screenshot(shot)
        # "Quit Parlomi" is the menu's last command (Wine gives the menu no keyboard focus).
        width, height = geometry(menu)[2:]
        asked = time.monotonic()
        run("xdotool", "mousemove", "--window", menu, str(width // 2), str(height - 22),
            "click", "1")
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("parlomi.exe did not end after Quit Parlomi")
        if not self.log.find(r"Parlomi shutting down", mark):
            fail("the tray's Quit Parlomi was not what ended the program")
        print(f"quit: status {code}, {time.monotonic() - asked:.2f} s after the click", flush=True)
        if code != 0:
            fail(f"parlomi.exe ended with status {code} after Quit Parlomi")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()


def tall(window):
    try:
        return geometry(window)[3] > 60
    except (subprocess.CalledProcessError, ValueError):
        return False  # gone meanwhile


def all_visible():
    return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                              capture_output=True, text=True).stdout.split())


def start_text_window(title):
    process = subprocess.Popen(["wine", TEXT_WINDOW, title], stdout=subprocess.PIPE,
                               text=True, errors="replace")
    lines = OutputLines(process.stdout, "text window: ")
    wait_for(lambda: lines.find(r"^READY"), STEP, "the Windows text window")
    window = wait_for(lambda: visible(title), 10, "the text window on the display")[0]
    return process, lines, window


def check_data_folder(home, transcript):
    for name in ["settings.json", "history.db", os.path.join("logs", "parlomi.log")]:
        if not os.path.isfile(os.path.join(home, name)):
            fail(f"%LOCALAPPDATA%\\Parlomi has no {name}: {sorted(os.listdir(home))}")
    if transcript not in open(os.path.join(home, "logs", "parlomi.log"), errors="replace").read():
        fail("the log file in %LOCALAPPDATA%\\Parlomi does not hold the session's transcript")
    with sqlite3.connect(f"file:{os.path.join(home, 'history.db')}?mode=ro", uri=True) as db:
        texts = [row[0] for row in db.execute("SELECT text FROM entries")]
    if transcript not in texts:
        fail(f"the history in %LOCALAPPDATA%\\Parlomi holds {texts}")
    print("data folder:", sorted(os.listdir(home)), flush=True)


def walk_settings_pages(window):
    """Screenshots of the settings screen's pages, chosen in its page list."""
    focus_window(window)
    screenshot("2-settings.png")
    # The page list runs down the window's left side; Down moves to the next page (Home,
    # General, Speech, Audio, Dictionary, Text correction, Appearance, History, Logs).
    for page in range(1, 9):
        run("xdotool", "key", "--window", window, "Down")
        time.sleep(0.5)
        screenshot(f"2-settings-{page}.png")


def main():
    home = os.path.join(local_appdata(), "Parlomi")
    fresh_home(home, {"silence_duration": 1.5, "run_on_startup": True,
                      "space_between_dictations": False})
    ensure_planted_model(MAKE_MODEL, os.path.join(home, "models", "faster-whisper-small"),
                         PLANTED, "--shape", "tiny")
    speech = os.path.join(ARTIFACTS, "speech.wav")
    os.makedirs(ARTIFACTS, exist_ok=True)
    run("espeak-ng", "-w", speech, "Please write down this sentence for me.")

    box, box_lines, box_window = start_text_window("Parlomi Wine text window")
    app = Application()
    try:
        started = time.monotonic()
        app.wait(r"Parlomi is ready", 120, "the application to start")
        app.wait(r"Model loaded successfully", 120, "the model to load")
        app.wait(r"Settings loaded from C:\\users\\[^\\]+\\AppData\\Local\\Parlomi\\settings\.json",
                 1, "the settings read from %LOCALAPPDATA%\\Parlomi")
        print(f"ready and loaded {time.monotonic() - started:.1f} s after the start", flush=True)
        if not app.log.find(r"Hotkey: Windows keyboard hook"):
            fail("the application does not listen through the Windows keyboard hook")
        wait_for(lambda: visible("Wine System Tray"), 20, "the tray icon in Wine's tray window")
        time.sleep(1)
        screenshot("1-tray.png")

        value = run_key_value()
        print("Run key:", value, flush=True)
        if value is None or EXE_WINDOWS.lower() not in value.lower():
            fail(f"the Run key holds {value!r}, not {EXE_WINDOWS} (run_on_startup is on)")

        # A dictation: the speech plays, F8 goes down through SendInput.
        focus_window(box_window)
        mark = app.log.count()
        speaker = subprocess.Popen(["paplay", "--device=vmic_sink", speech])
        wait_for_playback()
        sent = wine(SEND_KEY, VK_F8)
        print(sent.stdout.strip(), flush=True)
        app.wait(r"Hotkey f8 detected", 20, "the keyboard hook to see F8", mark)
        app.wait(r"Starting Recording\.\.\.", 20, "the recording", mark)
        # The pill shows while a dictation runs.
        wait_for(lambda: windows_of_size(320, 95), 10, "the pill")
        # The pill's hit testing: a corner of its shadow margin lets the mouse through
        # (HTTRANSPARENT, -1), its centre keeps it (HTCLIENT, 1: its own drag).
        answers = wine(HIT_TEST, "320", "95", "2", "2").stdout.strip()
        print("pill hit tests:", answers, flush=True)
        if answers != "MARGIN -1 CENTRE 1":
            fail(f"the pill's window answers hit tests with {answers!r}")
        time.sleep(0.5)
        screenshot("3-recording.png")
        if speaker.wait(timeout=STEP) != 0:
            fail("paplay could not play into the virtual microphone")
        app.wait(r"Stopping and Transcribing", 30, "the silence stop", mark)
        _, output = app.wait(r"Final Transcription Output: '(.*)'$", 120, "the transcript", mark)
        transcript = output.group(1)
        if transcript != PLANTED:
            fail(f"transcript {transcript!r} is not the planted text")
        wait_for(lambda: box_lines.find(r"^TEXT " + re.escape(PLANTED) + "$"), 20,
                 "the transcript in the Windows text window")
        time.sleep(0.5)
        screenshot("4-delivered.png")
        print("delivered:", transcript, flush=True)
        check_data_folder(home, transcript)

        # A second start hands over to the running one and leaves.
        asked = time.monotonic()
        second = subprocess.run(["wine", EXE_WINDOWS], cwd=os.path.dirname(EXE),
                                capture_output=True, text=True, errors="replace", timeout=STEP,
                                env={k: v for k, v in os.environ.items() if k != "PARLOMI_HOME"})
        took = time.monotonic() - asked
        print(f"second start: status {second.returncode}, {took:.2f} s", flush=True)
        if second.returncode != 0:
            fail(f"the second start ended with {second.returncode}: {second.stderr}")
        if app.process.poll() is not None:
            fail("the first instance ended")
        app.wait(r"Another start asked for the settings screen", 20, "the hand-over")
        if len(program_pids()) != 1:
            fail(f"parlomi.exe runs {len(program_pids())} times")
        settings = wait_for(lambda: visible("Parlomi Settings"), 20, "the settings screen")[0]
        time.sleep(1)
        walk_settings_pages(settings)
        run("xdotool", "windowminimize", "--sync", settings)

        # The commands for the running instance go through its pipe too.
        for command, answer in [("--start", r"Starting Recording\.\.\."),
                                ("--cancel", r"Recording cancelled\.")]:
            mark = app.log.count()
            sent = subprocess.run(["wine", EXE_WINDOWS, command], cwd=os.path.dirname(EXE),
                                  capture_output=True, text=True, errors="replace",
                                  timeout=STEP)
            if sent.returncode != 0:
                fail(f"parlomi.exe {command} ended with {sent.returncode}: {sent.stderr}")
            app.wait(answer, 20, f"the running instance to take {command}", mark)
        print("--start and --cancel reached the running instance", flush=True)

        app.quit_from_tray("5-tray-menu.png")

        # Started again without a settings file: the defaults are written into the data folder,
        # and with them run_on_startup off, so the Run key's value goes.
        settings_file = os.path.join(home, "settings.json")
        os.remove(settings_file)
        app = Application()
        app.wait(r"Parlomi is ready", 120, "the second run to start")
        written = json.load(open(settings_file))
        if (written.get("hotkey"), written.get("run_on_startup")) != ("f8", False):
            fail(f"the defaults written to %LOCALAPPDATA%\\Parlomi are {written}")
        wait_for(lambda: run_key_value() is None, 20, "the Run key's value to go")
        print("Run key after run_on_startup off: no value", flush=True)

        # A process killed outright leaves no claim behind: the next start is the instance.
        app.process.kill()
        app.process.wait(timeout=STEP)
        wait_for(lambda: not program_pids(), 20, "the killed parlomi.exe to end")
        app = Application()
        app.wait(r"Parlomi is ready", 120, "a start after a killed instance")
        print("started again after a killed instance", flush=True)
        app.quit_from_tray("6-tray-menu.png")

        wait_for(lambda: not program_pids(), 20, "every parlomi.exe process to end")
        if "parlomi.exe" in wine_task_list():
            fail("Wine's task list still holds parlomi.exe")
        print("no parlomi.exe left (pgrep and tasklist)", flush=True)
    finally:
        app.kill()
        box.kill()
    print("PASS", flush=True)


main()
