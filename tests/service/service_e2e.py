#!/usr/bin/env python3
"""The whole parlomi-service program under the test harness (Xvfb + PulseAudio virtual mic).

A generated Whisper model is served by the loopback model hub; the service fetches it at start.
A client toggles a recording, espeak-ng speaks into the virtual microphone, the silence
auto-stop ends the recording, and the transcript is pasted into a focused text box. The client
sees Recording, Thinking and Ready; the text box receives exactly what the service put on the
clipboard. SIGINT then ends the program with its shutdown line.

usage: service_e2e.py SERVICE TEXTBOX MAKE_MODEL FAKE_HUB
"""

import asyncio
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websockets

SERVICE, TEXTBOX, MAKE_MODEL, FAKE_HUB = sys.argv[1:5]
PORT = 5001


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def start_hub(model_dir):
    hub = subprocess.Popen([sys.executable, FAKE_HUB], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    port = int(hub.stdout.readline().split()[1])
    files = {}
    for name in sorted(os.listdir(model_dir)):
        files[name] = {"path": os.path.join(model_dir, name), "lfs": name == "model.bin"}
    commit = hashlib.sha1(b"service-e2e").hexdigest()
    state = {"repos": {"Systran/faster-whisper-small": {"commit": commit, "files": files}},
             "token": None, "faults": []}
    request = urllib.request.Request(f"http://127.0.0.1:{port}/_admin/state",
                                     data=json.dumps(state).encode(), method="PUT")
    urllib.request.urlopen(request, timeout=10).read()
    return hub, f"http://127.0.0.1:{port}"


def start_textbox():
    box = subprocess.Popen([TEXTBOX], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = box.stdout.readline().strip()
    if not line.startswith("READY "):
        fail("textbox did not start: " + line)
    window = line.split()[1]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
    return box


async def session(log_lines):
    async def connect():
        deadline = time.monotonic() + 120
        while True:
            try:
                return await websockets.connect(f"ws://127.0.0.1:{PORT}/")
            except OSError:
                if time.monotonic() > deadline:
                    fail("the service never opened its channel")
                await asyncio.sleep(0.2)

    ws = await connect()
    states = []

    async def next_state(timeout):
        while True:
            message = json.loads(await asyncio.wait_for(ws.recv(), timeout))
            if message["type"] == "state":
                states.append((message["status"], message["is_recording"]))
                return states[-1]

    if await next_state(10) != ("Ready", False):
        fail(f"first message {states}")
    await ws.send(json.dumps({"command": "toggle_recording"}))
    if await next_state(10) != ("Recording", True):
        fail(f"states {states}")
    subprocess.run("espeak-ng --stdout 'hello from the dictation service' | "
                   "paplay --device=vmic_sink", shell=True, check=True, timeout=30)
    if await next_state(30) != ("Thinking", False):
        fail(f"states {states}")
    if await next_state(180) != ("Ready", False):
        fail(f"states {states}; log: {''.join(log_lines[-20:])}")
    await ws.close()
    return states


def main():
    work = tempfile.mkdtemp(prefix="parlomi-service-e2e-")
    model_dir = os.path.join(work, "generated")
    subprocess.run([MAKE_MODEL, model_dir, "--shape", "tiny", "--seed", "3"], check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    hub, endpoint = start_hub(model_dir)
    box = start_textbox()
    box_texts = []

    def follow_box():
        for line in box.stdout:
            if line.startswith("TEXT "):
                box_texts.append(line[5:].rstrip("\n"))

    threading.Thread(target=follow_box, daemon=True).start()

    env = dict(os.environ, HF_ENDPOINT=endpoint)
    service = subprocess.Popen([SERVICE], env=env, stderr=subprocess.PIPE, text=True)
    log_lines = []

    def pump():
        for line in service.stderr:
            log_lines.append(line)
            sys.stderr.write("service: " + line)

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        states = asyncio.run(session(log_lines))
        print("states:", states, flush=True)

        clipboard = subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                                   capture_output=True, text=True, timeout=10).stdout
        if not clipboard:
            fail("nothing was pasted (the clipboard is empty)")
        wait_for(lambda: box_texts and box_texts[-1] == clipboard.replace("\n", "\\n"), 20,
                 f"the transcript in the text box (it shows {box_texts[-1:]})")
        print("pasted:", repr(clipboard), flush=True)

        service.send_signal(signal.SIGINT)
        code = service.wait(timeout=20)
        reader.join(timeout=5)
        if code != 0:
            fail(f"exit code {code} after SIGINT")
        joined = "".join(log_lines)
        for expected in ["Verifying AI Core in ", "System Ready!",
                         f"Whisper Service starting on ws://127.0.0.1:{PORT}",
                         "C# Client connected. Total: 1", "Starting Recording...",
                         "Silence detected, stopping recording...",
                         "Stopping and Transcribing...", "Service shutting down manually..."]:
            if expected not in joined:
                fail("missing log line: " + expected)
        print("OK", flush=True)
    finally:
        if service.poll() is None:
            service.kill()
        box.kill()
        hub.stdin.close()
        hub.wait(timeout=10)


if __name__ == "__main__":
    main()
