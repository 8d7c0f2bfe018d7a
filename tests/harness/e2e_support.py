"""Small helpers shared by the end-to-end tests and benchmarks that drive whole programs."""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def wait_for(predicate, timeout, what, poll=0.05):
    """Polls `predicate` until it returns something true (which is returned) or fails."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(poll)
    fail("timed out waiting for " + what)


def run(*args):
    """Runs a program; its standard output, or a failure when it exits with an error."""
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout


class OutputLines:
    """Collects a child's output lines on a thread of its own, echoing them with a prefix."""

    def __init__(self, stream, echo_prefix=None):
        self.lines = []
        self.times = []  # time.monotonic() at which each line arrived
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream, echo_prefix), daemon=True).start()

    def _read(self, stream, prefix):
        for line in stream:
            line = line.rstrip("\n")
            if prefix is not None:
                print(prefix + line, flush=True)
            with self.lock:
                self.lines.append(line)
                self.times.append(time.monotonic())

    def find(self, pattern, start=0):
        """(index, match) of the first line from `start` on that matches, else None."""
        with self.lock:
            for i, line in enumerate(self.lines[start:], start):
                match = re.search(pattern, line)
                if match:
                    return i, match
        return None

    def arrival(self, index):
        """When line `index` arrived (time.monotonic())."""
        with self.lock:
            return self.times[index]

    def count(self):
        with self.lock:
            return len(self.lines)


def wait_for_playback(timeout=10):
    """Waits until the sound server plays a stream (a paplay started just before has connected
    and its sound is on its way to the virtual microphone)."""
    wait_for(lambda: run("pactl", "list", "short", "sink-inputs").strip(), timeout,
             "the sound server to play the speech")


def visible_windows(pid):
    """The ids of the visible X windows of process `pid`."""
    return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                              capture_output=True, text=True).stdout.split())


def wait_for_new_window(pid, before, timeout, what):
    """Waits until process `pid` shows a window that was not among `before`; returns its id."""
    return sorted(wait_for(lambda: visible_windows(pid) - before, timeout, what))[0]


class TextWindow:
    """The test text window (parlomi_test_textbox): a focused editor of another process that
    reports every change of its text (lines "TEXT ...") and empties itself on request."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = OutputLines(self.process.stdout, "textbox: ")
        _, ready = wait_for(lambda: self.lines.find(r"^READY (\S+)"), 10, "the text window")
        self.window = ready.group(1)

    def clear(self):
        mark = self.lines.count()
        self.process.stdin.write("clear\n")
        self.process.stdin.flush()
        wait_for(lambda: self.lines.find(r"^CLEARED$", mark), 10, "the emptied text window")

    def wait_for_text(self, text, start=0, timeout=20):
        wait_for(lambda: self.lines.find(r"^TEXT " + re.escape(text) + "$", start), timeout,
                 "the text %r in the text window" % text)

    def close(self):
        self.process.kill()


def start_program(program, env=None):
    """Starts a Parlomi program with its log on standard output: (process, its lines)."""
    process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, env={**os.environ, "HF_HUB_OFFLINE": "1", **(env or {})})
    return process, OutputLines(process.stdout, os.path.basename(program) + ": ")


def fresh_home(home, settings):
    """Empties the program's data folder but for its models (generated once, kept for the next
    run) and writes `settings` as its settings file."""
    for entry in os.listdir(home) if os.path.isdir(home) else []:
        path = os.path.join(home, entry)
        if entry != "models":
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "settings.json"), "w") as f:
        json.dump(settings, f)


def focus_window(window):
    """Gives the X window the keyboard focus and waits until the X server says so."""
    def focused():
        run("xdotool", "windowactivate", "--sync", window)
        return run("xdotool", "getwindowfocus").strip() == window
    wait_for(focused, 10, "the focus on window " + window, poll=0.2)


def ensure_planted_model(make_model, folder, text, *options):
    """A generated model in `folder` that always says `text` (make-ct2-whisper --plant-text),
    written again only when the text or the options differ from the last time."""
    stamp = os.path.join(folder, "planted.txt")
    wanted = "\n".join((text,) + options)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    shutil.rmtree(folder, ignore_errors=True)
    run(make_model, folder, *options, "--plant-text", text)
    with open(stamp, "w") as f:
        f.write(wanted)


def wait_for_free_port(port, timeout=180):
    """A fixed port: wait while another program (another test run on this machine) holds it."""
    deadline = time.monotonic() + timeout
    while True:
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return
        except OSError:
            if time.monotonic() > deadline:
                fail(f"port {port} stays taken by another program")
            time.sleep(0.5)
        finally:
            probe.close()
