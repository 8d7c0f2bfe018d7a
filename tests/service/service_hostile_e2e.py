#!/usr/bin/env python3
"""The parlomi-service program against hostile set_setting commands, then restarted.

A planted model is fetched from a loopback hub at the first start, into a fresh PARLOMI_HOME,
under umask 022. A client then sends, over a real WebSocket, a value nested 100,000 deep
(200 KB), one nested 10,000 deep, a prompt of 200,000 characters, an unknown key, and an
unknown key holding 900 KB. Each gets an error reply and changes nothing; the connection stays
open and the service answers get_settings. After SIGINT the program starts again (offline, on
what it saved) and serves; settings.json is small and mode 0600, the data folder 0700.

usage: service_hostile_e2e.py SERVICE MAKE_CT2_WHISPER
Needs the harness's PulseAudio (run it inside tests/harness/with-harness.sh).
"""

import asyncio
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "harness")
sys.path.insert(0, HARNESS)
sys.dont_write_bytecode = True  # nothing is written into the source tree
from e2e_support import fail, wait_for_free_port  # noqa: E402
from serve_model_hub import start_model_hub  # noqa: E402

SERVICE, MAKE_CT2_WHISPER = sys.argv[1:3]
PORT = 5001
PLANTED = "Hostile input changes nothing."


def deep(depth):
    return "[" * depth + "]" * depth


# (name, message, reason, whether the channel refuses the whole message and closes that
# connection: it does so for messages nested deeper than it reads; the store refuses the rest
# with an error reply).
HOSTILE = [
    ("a list nested 100,000 deep", '{"command": "set_setting", "key": "hotkey", "value": '
     + deep(100000) + "}", "nested more than 64 deep", True),
    ("a list nested 10,000 deep", '{"command": "set_setting", "key": "initial_prompt", '
     '"value": ' + deep(10000) + "}", "nested more than 64 deep", True),
    ("a list nested 20 deep", '{"command": "set_setting", "key": "initial_prompt", '
     '"value": ' + deep(20) + "}", "nested more than 8 levels deep", False),
    ("a prompt of 200,000 characters", json.dumps(
        {"command": "set_setting", "key": "initial_prompt", "value": "p" * 200000}),
     "a text longer than 2000 characters", False),
    ("an unknown key", json.dumps({"command": "set_setting", "key": "experimental",
                                   "value": 42}), "unknown setting", False),
    # Just under the channel's 1 MiB frame limit.
    ("an unknown key holding 900 KB", json.dumps(
        {"command": "set_setting", "key": "k" * 100, "value": "v" * 900000}),
     "unknown setting", False),
]


def start(env, log_lines):
    wait_for_free_port(PORT)
    service = subprocess.Popen([SERVICE], env=env, stderr=subprocess.PIPE, text=True)

    def pump():
        for line in service.stderr:
            log_lines.append(line)
            sys.stderr.write("service: " + line)

    threading.Thread(target=pump, daemon=True).start()
    return service


async def connect(service, log_lines):
    # Only once this service says it listens: before that, the port may still be another's.
    listening = f"Whisper Service starting on ws://127.0.0.1:{PORT}"
    deadline = time.monotonic() + 300  # the first start fetches the model
    while not any(listening in line for line in log_lines):
        if service.poll() is not None:
            fail("the service ended during start-up; log: " + "".join(log_lines[-20:]))
        if time.monotonic() > deadline:
            fail("the service never opened its channel")
        await asyncio.sleep(0.2)
    while True:
        try:
            return await websockets.connect(f"ws://127.0.0.1:{PORT}/", max_size=None)
        except OSError:
            if service.poll() is not None:
                fail("the service ended; log: " + "".join(log_lines[-20:]))
            if time.monotonic() > deadline:
                fail("the service never opened its channel")
            await asyncio.sleep(0.2)


async def next_message(ws, what):
    try:
        return json.loads(await asyncio.wait_for(ws.recv(), 20))
    except (asyncio.TimeoutError, websockets.ConnectionClosed) as e:
        fail(f"no reply to {what}: {e!r}")


async def next_reply(ws, what, kinds):
    """The next message of one of `kinds`; state broadcasts (the model's download ends while
    the session runs) come in between."""
    while True:
        message = await next_message(ws, what)
        if message.get("type") in kinds:
            return message


async def hostile_session(service, log_lines):
    ws = await connect(service, log_lines)
    # The model is fetched while the service listens; the restart below is offline, so the
    # session waits until the fetch is done.
    while True:
        state = await next_reply(ws, "the model's fetch", ("state",))
        if state.get("status") == "Ready":
            break
    await ws.send(json.dumps({"command": "get_settings"}))
    before = (await next_reply(ws, "get_settings", ("settings",)))["settings"]
    for name, text, reason, closes in HOSTILE:
        await ws.send(text)
        if closes:
            try:
                await asyncio.wait_for(ws.recv(), 20)
                fail(f"{name}: the connection stayed open")
            except websockets.ConnectionClosed as e:
                if reason not in (e.reason or ""):
                    fail(f"{name}: closed for {e.reason!r}")
            except asyncio.TimeoutError:
                fail(f"{name}: neither closed nor answered")
            print(f"{name} ({len(text)} bytes): connection closed: {reason}", flush=True)
            ws = await connect(service, log_lines)
            if (await next_message(ws, "the new connection"))["type"] != "state":
                fail("the first message is not a state")
            continue
        reply = await next_reply(ws, name, ("error", "settings"))
        if reply.get("type") != "error" or reply.get("command") != "set_setting" \
                or reason not in reply.get("message", ""):
            fail(f"{name}: reply {json.dumps(reply)[:300]}")
        print(f"{name} ({len(text)} bytes): {reply['message']}", flush=True)
    await ws.send(json.dumps({"command": "get_settings"}))
    after = (await next_reply(ws, "get_settings", ("settings",)))["settings"]
    if after != before:
        fail("the settings changed")
    await ws.close()
    return after


async def plain_session(service, log_lines):
    ws = await connect(service, log_lines)
    await next_message(ws, "the connection")
    await ws.send(json.dumps({"command": "get_settings"}))
    settings = (await next_message(ws, "get_settings"))["settings"]
    await ws.close()
    return settings


def stop(service):
    service.send_signal(signal.SIGINT)
    if service.wait(timeout=30) != 0:
        fail(f"exit code {service.returncode} after SIGINT")


def main():
    os.umask(0o022)
    work = tempfile.mkdtemp(prefix="parlomi-service-hostile-")
    home = os.environ.get("PARLOMI_HOME") or os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home, mode=0o755)
    os.chmod(home, 0o755)
    model_dir = os.path.join(work, "planted")
    subprocess.run([os.path.join(HARNESS, "make-planted-model.sh"), model_dir, PLANTED],
                   env=dict(os.environ, MAKE_CT2_WHISPER=MAKE_CT2_WHISPER), check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    hub, endpoint = start_model_hub(model_dir, ["small"])
    env = dict(os.environ, HF_ENDPOINT=endpoint, PARLOMI_HOME=home)
    env.pop("HF_HUB_OFFLINE", None)
    env.pop("DISPLAY", None)  # no hotkey, no paste: not needed here
    service = None
    try:
        log_lines = []
        service = start(env, log_lines)
        first = asyncio.run(hostile_session(service, log_lines))
        stop(service)

        settings = os.path.join(home, "settings.json")
        size = os.path.getsize(settings)
        modes = {"data folder": stat.S_IMODE(os.stat(home).st_mode),
                 "settings.json": stat.S_IMODE(os.stat(settings).st_mode)}
        print(f"settings.json {size} bytes; modes", {k: oct(v) for k, v in modes.items()},
              flush=True)
        if size > 8192:
            fail(f"settings.json grew to {size} bytes")
        if modes != {"data folder": 0o700, "settings.json": 0o600}:
            fail(f"modes {modes}")

        log_lines = []
        service = start(dict(env, HF_HUB_OFFLINE="1"), log_lines)
        again = asyncio.run(plain_session(service, log_lines))
        stop(service)
        if again != first:
            fail("the restarted service holds other settings")
        if any("Failed to load settings" in line for line in log_lines):
            fail("the saved settings did not load")
        print("OK", flush=True)
    finally:
        if service is not None and service.poll() is None:
            service.kill()
        hub.stdin.close()
        hub.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
