#!/usr/bin/env python3
"""The whole parlomi-service program under the test harness (Xvfb + PulseAudio virtual mic).

A generated Whisper model with a planted text (it transcribes any audio as that text) is served
by a loopback model hub as the "small" model; the service fetches it at start into a fresh
PARLOMI_HOME. A client toggles a recording, espeak-ng speech plays into the virtual microphone,
the silence auto-stop ends the recording once the speech is over, and the transcript is pasted
into a focused text box. The client sees Ready, Recording, Thinking and Ready; the text box
receives exactly the planted text. SIGINT then ends the program with its shutdown line.

The client may connect while the model is still being fetched: it then sees "Initializing..."
before Ready. With --drip the hub sends model.bin a byte every two seconds, so the download
never ends: the service still listens, tells a client "Initializing...", answers its
"get_settings", and ends on SIGINT.

With --no-display the service runs without an X display: the hotkey cannot be bound and no
text can be pasted. It logs the hotkey failure once at start and one paste failure per
recording, and otherwise keeps working: two recordings each end in Ready with the planted text
transcribed.

usage: service_e2e.py SERVICE TEXTBOX MAKE_CT2_WHISPER [--no-display | --drip]
Needs DISPLAY and the harness's PulseAudio (run it inside tests/harness/with-harness.sh).
"""

import asyncio
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "harness")
sys.path.insert(0, HARNESS)
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import fail, wait_for, wait_for_free_port  # noqa: E402
from serve_model_hub import drip_faults, start_model_hub  # noqa: E402

NO_DISPLAY = "--no-display" in sys.argv[4:]
DRIP = "--drip" in sys.argv[4:]
SERVICE, TEXTBOX, MAKE_CT2_WHISPER = sys.argv[1:4]
RECORDINGS = 2 if NO_DISPLAY else 1
PORT = 5001
PLANTED = "Dictation from the planted model works."
SPOKEN = "hello from the dictation service"
SILENCE_SECONDS = 1.5  # the auto-stop's silence, set over the channel


def fresh_home(work):
    """The test's own PARLOMI_HOME (ctest gives one; else a folder in the scratch folder),
    emptied so the model is fetched anew."""
    home = os.environ.get("PARLOMI_HOME") or os.path.join(work, "home")
    if os.path.isdir(home):
        for name in os.listdir(home):
            path = os.path.join(home, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    os.makedirs(home, exist_ok=True)
    return home


def start_textbox():
    box = subprocess.Popen([TEXTBOX], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = box.stdout.readline().strip()
    if not line.startswith("READY "):
        fail("textbox did not start: " + line)
    window = line.split()[1]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
    return box


class Client:
    """Reads every message as it arrives and notes when it came."""

    def __init__(self, ws):
        self.ws = ws
        self.states = []  # (monotonic time, status, is_recording)
        self.changed = asyncio.Event()
        self.reader = asyncio.create_task(self.read())

    async def read(self):
        async for text in self.ws:
            message = json.loads(text)
            if message.get("type") == "state":
                self.states.append((time.monotonic(), message["status"],
                                    message["is_recording"]))
                self.changed.set()

    async def state_number(self, n, timeout, what):
        """Waits for the n-th state message (1-based) and returns it."""
        deadline = time.monotonic() + timeout
        while len(self.states) < n:
            left = deadline - time.monotonic()
            if left <= 0 or self.reader.done():
                fail(f"no state message for {what}; states so far {self.plain_states()}")
            self.changed.clear()
            try:
                await asyncio.wait_for(self.changed.wait(), left)
            except asyncio.TimeoutError:
                pass
        return self.states[n - 1]

    def plain_states(self):
        return [(status, recording) for _, status, recording in self.states]


async def session(speech_wav, log_lines, service):
    deadline = time.monotonic() + 300  # the start-up fetch comes first
    while True:
        try:
            ws = await websockets.connect(f"ws://127.0.0.1:{PORT}/")
            break
        except OSError:
            if service.poll() is not None:
                fail("the service ended during start-up; log: " + "".join(log_lines[-20:]))
            if time.monotonic() > deadline:
                fail("the service never opened its channel")
            await asyncio.sleep(0.2)
    client = Client(ws)
    first = await client.state_number(1, 10, "the greeting")
    if first[1:] == ("Initializing...", False):
        # Connected while the model was still on its way: Ready follows once it is there.
        if (await client.state_number(2, 300, "the end of the fetch"))[1:] != ("Ready", False):
            fail(f"states {client.plain_states()}")
        client.states.pop(0)
    elif first[1:] != ("Ready", False):
        fail(f"first state {client.plain_states()}")
    await ws.send(json.dumps({"command": "set_setting", "key": "silence_duration",
                              "value": SILENCE_SECONDS}))
    n = 1
    for _ in range(RECORDINGS):
        await ws.send(json.dumps({"command": "toggle_recording"}))
        if (await client.state_number(n + 1, 10, "Recording"))[1:] != ("Recording", True):
            fail(f"states {client.plain_states()}")
        player = await asyncio.create_subprocess_exec("paplay", "--device=vmic_sink",
                                                      speech_wav)
        if await asyncio.wait_for(player.wait(), 60) != 0:
            fail("paplay failed")
        played = time.monotonic()
        thinking = await client.state_number(n + 2, 60, "the auto-stop")
        if thinking[1:] != ("Thinking", False):
            fail(f"states {client.plain_states()}")
        # The recording ended because the speech was over, not before it.
        if thinking[0] < played:
            fail(f"the recording stopped {played - thinking[0]:.2f} s before the speech ended")
        ready = await client.state_number(n + 3, 240, "the transcription")
        if ready[1:] != ("Ready", False):
            fail(f"states {client.plain_states()}; log: {''.join(log_lines[-20:])}")
        print(f"auto-stop {thinking[0] - played:.2f} s after the speech; "
              f"the job ended {ready[0] - thinking[0]:.2f} s later", flush=True)
        n += 3
    await ws.close()
    return client.plain_states()


async def connect_during_endless_download(service, log_lines):
    """The channel is open while the download drips: the client is told "Initializing..." and
    its get_settings is answered."""
    deadline = time.monotonic() + 60
    while True:
        try:
            ws = await websockets.connect(f"ws://127.0.0.1:{PORT}/")
            break
        except OSError:
            if service.poll() is not None:
                fail("the service ended during start-up; log: " + "".join(log_lines[-20:]))
            if time.monotonic() > deadline:
                fail("the service did not listen while it downloaded the model")
            await asyncio.sleep(0.2)
    greeting = json.loads(await asyncio.wait_for(ws.recv(), 10))
    if greeting != {"type": "state", "status": "Initializing...", "is_recording": False}:
        fail(f"greeting {greeting}")
    await ws.send(json.dumps({"command": "get_settings"}))
    reply = json.loads(await asyncio.wait_for(ws.recv(), 10))
    if reply.get("type") != "settings" or "initial_prompt" not in reply.get("settings", {}):
        fail(f"reply to get_settings {reply}")
    await ws.close()


# A WebSocket client on a raw socket (no packages needed, so it runs as any user): prints the
# first message, or REFUSED when the connection is closed before the handshake is answered.
RAW_CLIENT = r"""
import base64, os, socket, sys
try:
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            print("REFUSED"); sys.exit(0)
        data += chunk
    print("ANSWERED", data.split(b"\r\n")[0].decode())
except OSError as e:
    print("REFUSED", type(e).__name__)
"""


def check_another_user_is_refused(log_lines):
    """A client run as nobody (uid 65534) is closed before its handshake; needs root."""
    if os.geteuid() != 0 or not shutil.which("setpriv") or not os.path.exists("/usr/bin/python3"):
        print("skipped: a client as another user needs root, setpriv and /usr/bin/python3")
        return
    out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          "/usr/bin/python3", "-c", RAW_CLIENT, str(PORT)],
                         capture_output=True, text=True, timeout=30).stdout.strip()
    if not out.startswith("REFUSED"):
        fail(f"a client of uid 65534 got {out!r}")
    wait_for(lambda: any("Refused a connection from another user (65534)" in line
                         for line in log_lines), 10, "the refusal's warning")
    print("uid 65534:", out, flush=True)


def check_open_file_limit(service):
    """The service raised its soft limit of open files to the hard limit."""
    with open(f"/proc/{service.pid}/limits") as limits:
        line = next(line for line in limits if line.startswith("Max open files"))
    soft, hard = line.split()[3:5]
    if soft != hard:
        fail(f"open files: soft limit {soft}, hard limit {hard}")
    print("open files limit:", soft, flush=True)


def main_drip(work, home, model_dir):
    hub, endpoint = start_model_hub(model_dir, ["small"], drip_faults(2))
    env = dict(os.environ, HF_ENDPOINT=endpoint, PARLOMI_HOME=home)
    env.pop("HF_HUB_OFFLINE", None)
    env.pop("HF_TOKEN", None)
    wait_for_free_port(PORT)
    # Started with a low soft limit of open files, as many desktops give.
    service = subprocess.Popen(["prlimit", "--nofile=1024:", "--", SERVICE], env=env,
                               stderr=subprocess.PIPE, text=True)
    log_lines = []

    def pump():
        for line in service.stderr:
            log_lines.append(line)
            sys.stderr.write("service: " + line)

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        asyncio.run(connect_during_endless_download(service, log_lines))
        check_another_user_is_refused(log_lines)
        check_open_file_limit(service)
        requests = json.load(urllib.request.urlopen(endpoint + "/_admin/log", timeout=10))
        if not any("/_lfs/" in r["path"] for r in requests):
            fail(f"model.bin was not being downloaded: {requests}")
        service.send_signal(signal.SIGINT)
        code = service.wait(timeout=30)
        reader.join(timeout=5)
        if code != 0:
            fail(f"exit code {code} after SIGINT")
        joined = "".join(log_lines)
        if "System Ready!" in joined:
            fail("the dripping download cannot have ended")
        for expected in ["Verifying AI Core in ", "Service shutting down manually...",
                         f"Whisper Service starting on ws://127.0.0.1:{PORT}"]:
            if expected not in joined:
                fail("missing log line: " + expected)
        print("OK", flush=True)
    finally:
        if service.poll() is None:
            service.kill()
        hub.stdin.close()
        hub.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def main():
    work = tempfile.mkdtemp(prefix="parlomi-service-e2e-")
    home = fresh_home(work)
    model_dir = os.path.join(work, "planted")
    subprocess.run([os.path.join(HARNESS, "make-planted-model.sh"), model_dir, PLANTED],
                   env=dict(os.environ, MAKE_CT2_WHISPER=MAKE_CT2_WHISPER), check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    if DRIP:
        return main_drip(work, home, model_dir)
    speech_wav = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-w", speech_wav, SPOKEN], check=True, timeout=60)
    hub, endpoint = start_model_hub(model_dir, ["small"])
    box = None
    box_texts = []
    if not NO_DISPLAY:
        box = start_textbox()

        def follow_box():
            for line in box.stdout:
                if line.startswith("TEXT "):
                    box_texts.append(line[5:].rstrip("\n"))

        threading.Thread(target=follow_box, daemon=True).start()

    env = dict(os.environ, HF_ENDPOINT=endpoint, PARLOMI_HOME=home)
    env.pop("HF_HUB_OFFLINE", None)
    env.pop("HF_TOKEN", None)
    if NO_DISPLAY:
        env.pop("DISPLAY", None)
    wait_for_free_port(PORT)
    service = subprocess.Popen([SERVICE], env=env, stderr=subprocess.PIPE, text=True)
    log_lines = []

    def pump():
        for line in service.stderr:
            log_lines.append(line)
            sys.stderr.write("service: " + line)

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        states = asyncio.run(session(speech_wav, log_lines, service))
        print("states:", states, flush=True)
        cycle = [("Recording", True), ("Thinking", False), ("Ready", False)]
        if states != [("Ready", False)] + cycle * RECORDINGS:
            fail(f"states {states}")

        if not NO_DISPLAY:
            wait_for(lambda: box_texts and box_texts[-1] == PLANTED, 30,
                     f"the planted text in the text box (it shows {box_texts[-1:]})")
            print("pasted:", repr(box_texts[-1]), flush=True)

        # The model came from the loopback hub, fetched at start.
        requests = json.load(urllib.request.urlopen(endpoint + "/_admin/log", timeout=10))
        fetched = [r["path"] for r in requests if r["method"] == "GET" and "/_lfs/" in r["path"]]
        if not fetched:
            fail(f"model.bin was not fetched from the hub: {requests}")

        service.send_signal(signal.SIGINT)
        code = service.wait(timeout=30)
        reader.join(timeout=5)
        if code != 0:
            fail(f"exit code {code} after SIGINT")
        joined = "".join(log_lines)
        for expected in ["Verifying AI Core in ", "System Ready!",
                         f"Whisper Service starting on ws://127.0.0.1:{PORT}",
                         "C# Client connected. Total: 1", "Starting Recording...",
                         "Silence detected, stopping recording...",
                         "Stopping and Transcribing...",
                         "Service shutting down manually..."]:
            if expected not in joined:
                fail("missing log line: " + expected)
        pasted = 0 if NO_DISPLAY else RECORDINGS
        for line, count in [(f"Final Transcription Output: '{PLANTED}'", RECORDINGS),
                            ("Text injection complete.", pasted),
                            ("ERROR - Failed to inject text: ", RECORDINGS - pasted),
                            ("ERROR - Failed to bind hotkey: ", 1 if NO_DISPLAY else 0),
                            ("Transcription error", 0)]:
            seen = sum(1 for logged in log_lines if line in logged)
            if seen != count:
                fail(f"{seen} log lines with {line!r}, expected {count}")
        print("OK", flush=True)
    finally:
        if service.poll() is None:
            service.kill()
        if box:
            box.kill()
        hub.stdin.close()
        hub.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
