#!/usr/bin/env python3
"""Serves one model folder on a loopback model hub, under the repository names of Whisper sizes.

usage: serve_model_hub.py [--drip SECONDS] MODEL_DIR [SIZE ...]        (default size: small)

Starts tests/model_hub/fake_hub.py, publishes every file of MODEL_DIR as the repository
Systran/faster-whisper-<SIZE> for each SIZE (model.bin as a large file, like the real hub), then
prints one line "ENDPOINT http://127.0.0.1:<port>" for HF_ENDPOINT. With --drip, model.bin
comes one byte every SECONDS after its first 64 KiB, for ever (a download that never ends
but never stalls either). It serves until its standard
input closes (when that is a pipe) or until it gets SIGTERM or SIGINT.

From Python, start_model_hub() does the same in-process and returns (hub process, endpoint).
"""

import hashlib
import json
import os
import signal
import stat
import subprocess
import sys
import urllib.request

FAKE_HUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model_hub",
                        "fake_hub.py")


def drip_faults(seconds):
    """The faults of --drip: model.bin a byte every `seconds` after its first 64 KiB."""
    return [{"file": "model.bin", "kind": "drip", "after": 65536, "bytes": 1,
             "seconds": seconds, "times": -1}]


def start_model_hub(model_dir, sizes=("small",), faults=()):
    """Starts the loopback hub serving model_dir; returns (process, endpoint). Close the
    process's stdin to stop it. `faults` as fake_hub.py takes them."""
    hub = subprocess.Popen([sys.executable, FAKE_HUB], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    port = int(hub.stdout.readline().split()[1])
    files = {}
    for name in sorted(os.listdir(model_dir)):
        path = os.path.join(model_dir, name)
        if os.path.isfile(path):
            files[name] = {"path": os.path.abspath(path), "lfs": name == "model.bin"}
    repos = {}
    for size in sizes:
        commit = hashlib.sha1(("planted-" + size).encode()).hexdigest()
        repos["Systran/faster-whisper-" + size] = {"commit": commit, "files": files}
    state = {"repos": repos, "token": None, "faults": list(faults)}
    request = urllib.request.Request(f"http://127.0.0.1:{port}/_admin/state",
                                     data=json.dumps(state).encode(), method="PUT")
    urllib.request.urlopen(request, timeout=10).read()
    return hub, f"http://127.0.0.1:{port}"


def main():
    args = sys.argv[1:]
    faults = []
    if len(args) >= 2 and args[0] == "--drip":
        faults = drip_faults(float(args[1]))
        args = args[2:]
    if not args or args[0] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(2 if not args else 0)
    hub, endpoint = start_model_hub(args[0], args[1:] or ["small"], faults)
    print("ENDPOINT " + endpoint, flush=True)

    def stop(*_):
        hub.stdin.close()
        hub.wait(timeout=10)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
        sys.stdin.read()
        stop()
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
