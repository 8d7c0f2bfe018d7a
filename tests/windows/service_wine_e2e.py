#!/usr/bin/env python3
"""parlomi-service.exe under Wine, driven from Linux over loopback: the planted model is
fetched from a loopback hub at start, a WebSocket client gets the state first and its settings
on request, a handshake with an Origin header is refused with 403, and Ctrl+C (SIGINT to Wine,
a console control event for the program) ends the service with its shutdown line.
With --record (inside tests/harness/with-harness.sh: a display and the virtual microphone), a
recording toggled over the channel hears espeak-ng speech through Wine's audio and is
transcribed by the planted model.
  service_wine_e2e.py SERVICE_EXE MAKE_CT2_WHISPER [--record]
Wine's prefix, WINEPATH (the folders of the program's DLLs) and WINEDEBUG come from the caller.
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
import urllib.request

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "harness")
sys.path.insert(0, HARNESS)
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import fail, wait_for, wait_for_free_port  # noqa: E402
from serve_model_hub import start_model_hub  # noqa: E402

SERVICE, MAKE_CT2_WHISPER = sys.argv[1:3]
RECORD = "--record" in sys.argv[3:]
PORT = 5001
PLANTED = "Dictation from the planted model works."


async def next_of(ws, kind, timeout=60):
    """The next message of one type (amplitude messages come in between)."""
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), timeout))
        if message.get("type") == kind:
            return message


async def record(ws, speech_wav):
    await ws.send(json.dumps({"command": "toggle_recording"}))
    state = await next_of(ws, "state")
    if (state["status"], state["is_recording"]) != ("Recording", True):
        fail(f"state after the first toggle {state}")
    # The live level while the speech plays: the microphone's sound reaches the program.
    player = await asyncio.create_subprocess_exec("paplay", "--device=vmic_sink", speech_wav)
    levels = []
    waiting = asyncio.ensure_future(player.wait())
    while not waiting.done():
        try:
            message = json.loads(await asyncio.wait_for(ws.recv(), 0.2))
        except asyncio.TimeoutError:
            continue
        if message.get("type") == "amplitude":
            levels.append(message["value"])
    if waiting.result() != 0:
        fail("paplay failed")
    if not levels or max(levels) <= 0:
        fail(f"no input level while the speech played ({len(levels)} level messages)")
    print(f"{len(levels)} level messages, highest {max(levels):.3f}", flush=True)
    await ws.send(json.dumps({"command": "toggle_recording"}))
    states = [await next_of(ws, "state"), await next_of(ws, "state", 120)]
    got = [(s["status"], s["is_recording"]) for s in states]
    if got != [("Thinking", False), ("Ready", False)]:
        fail(f"states after the second toggle {got}")


async def session(speech_wav):
    uri = f"ws://127.0.0.1:{PORT}/"
    async with websockets.connect(uri, open_timeout=20) as ws:
        first = json.loads(await asyncio.wait_for(ws.recv(), 20))
        # The service listens while its model is fetched: a client that comes early is told
        # "Initializing..." and then "Ready".
        if first == {"type": "state", "status": "Initializing...", "is_recording": False}:
            first = json.loads(await asyncio.wait_for(ws.recv(), 120))
        if first != {"type": "state", "status": "Ready", "is_recording": False}:
            fail(f"first message {first}")
        await ws.send(json.dumps({"command": "get_settings"}))
        reply = json.loads(await asyncio.wait_for(ws.recv(), 20))
        if reply.get("type") != "settings" or "hotkey" not in reply.get("settings", {}):
            fail(f"reply to get_settings {reply}")
        if speech_wav:
            await record(ws, speech_wav)
    try:
        async with websockets.connect(uri, origin="http://example.com", open_timeout=20):
            fail("a handshake with an Origin header was accepted")
    except websockets.exceptions.InvalidStatusCode as e:
        if e.status_code != 403:
            fail(f"a handshake with an Origin header got {e.status_code}, not 403")


def main():
    work = tempfile.mkdtemp(prefix="parlomi-service-wine-")
    model_dir = os.path.join(work, "planted")
    subprocess.run([os.path.join(HARNESS, "make-planted-model.sh"), model_dir, PLANTED],
                   env=dict(os.environ, MAKE_CT2_WHISPER=MAKE_CT2_WHISPER), check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    speech_wav = None
    if RECORD:
        speech_wav = os.path.join(work, "speech.wav")
        subprocess.run(["espeak-ng", "-w", speech_wav, "hello from the windows service"],
                       check=True, timeout=60)
    hub, endpoint = start_model_hub(model_dir, ["small"])
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HF_ENDPOINT=endpoint, PARLOMI_HOME=home)
    env.pop("HF_HUB_OFFLINE", None)
    env.pop("HF_TOKEN", None)
    # The service's port is fixed: another test run on this machine may hold it for a while.
    wait_for_free_port(PORT)
    service = subprocess.Popen(["wine", SERVICE], env=env, stderr=subprocess.PIPE, text=True,
                               errors="replace")
    log_lines = []

    def pump():
        for line in service.stderr:
            log_lines.append(line)
            sys.stderr.write("service: " + line)

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        wait_for(lambda: any("Whisper Service starting on" in line for line in log_lines)
                 or service.poll() is not None, 120, "the service listening")
        if service.poll() is not None:
            fail(f"the service ended with {service.returncode}")
        asyncio.run(session(speech_wav))

        requests = json.load(urllib.request.urlopen(endpoint + "/_admin/log", timeout=10))
        if not any(r["method"] == "GET" and "/_lfs/" in r["path"] for r in requests):
            fail(f"model.bin was not fetched from the hub: {requests}")

        service.send_signal(signal.SIGINT)
        code = service.wait(timeout=60)
        reader.join(timeout=5)
        joined = "".join(log_lines)
        for expected in ["Verifying AI Core in ", f"ws://127.0.0.1:{PORT}",
                         "C# Client connected. Total: 1", "C# Client disconnected.",
                         "Service shutting down manually..."] + (
                             ["Starting Recording...", "Stopping and Transcribing...",
                              f"Final Transcription Output: '{PLANTED}'"] if RECORD else []):
            if expected not in joined:
                fail("missing log line: " + expected)
        if code != 0:
            fail(f"exit code {code} after Ctrl+C")
        print("OK", flush=True)
    finally:
        if service.poll() is None:
            service.kill()
        hub.stdin.close()
        hub.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
