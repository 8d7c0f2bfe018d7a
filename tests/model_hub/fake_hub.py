#!/usr/bin/env python3
"""A model hub on loopback for tests and benchmarks.

Serves repositories in the hub's URL and header shapes:
  GET  /api/models/<owner>/<name>/revision/<rev>   {"id", "sha", "siblings": [{"rfilename"}]}
  HEAD/GET /<owner>/<name>/resolve/<rev>/<file>    small files: 200 with ETag (git blob SHA-1);
                                                   large files: 302 to /_lfs/<sha256> with
                                                   X-Linked-Etag (SHA-256) and X-Linked-Size
  GET  /_lfs/<sha256>                              the content, with Range support
Every answer carries X-Repo-Commit where the hub sends it. Large files are redirected to the
"localhost" name, a different origin from the 127.0.0.1 endpoint, like the hub's download
servers.

Controlled over HTTP by the test:
  PUT    /_admin/state   {"repos": {"<owner>/<name>": {"commit": "<40 hex>",
                                     "files": {"<name>": {"path": "...", "lfs": bool}}}},
                          "token": "<token>" or null,
                          "faults": [{"file": "model.bin", "kind": "cut" | "stall" | "corrupt" |
                                      "ignore_range" | "delay" | "drip", "after": <bytes>,
                                      "seconds": <stall or delay, or between drops>,
                                      "bytes": <drip: bytes per drop, default 1>,
                                      "times": <count, -1 = always>},
                                     {"path": "<prefix>", "kind": "status", "status": 503,
                                      "times": <count>}]}
  GET    /_admin/log     the requests so far: [{"method", "path", "range", "authorization"}]
  DELETE /_admin/log

Prints "PORT <n>" once listening and exits when its standard input closes.
"""

import hashlib
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

LOCK = threading.Lock()
STATE = {"repos": {}, "token": None, "faults": []}
DIGESTS = {}  # path -> (sha256, git sha1, size)
LFS_INDEX = {}  # sha256 -> path
LOG = []


def digests_of(path):
    if path not in DIGESTS:
        sha256 = hashlib.sha256()
        size = os.path.getsize(path)
        sha1 = hashlib.sha1(b"blob %d\0" % size)
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                sha256.update(chunk)
                sha1.update(chunk)
        DIGESTS[path] = (sha256.hexdigest(), sha1.hexdigest(), size)
    return DIGESTS[path]


def take_fault(kind_filter, match):
    """Returns the first live fault that matches and uses up one of its times."""
    with LOCK:
        for fault in STATE["faults"]:
            if fault.get("times", 1) == 0 or fault["kind"] not in kind_filter:
                continue
            if not match(fault):
                continue
            if fault.get("times", 1) > 0:
                fault["times"] = fault.get("times", 1) - 1
            return fault
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with LOCK:
            LOG.append({
                "method": self.command,
                "path": self.path,
                "range": self.headers.get("Range"),
                "authorization": self.headers.get("Authorization"),
            })

    def reply(self, status, body=b"", headers=None, content_type="application/json"):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error(self, status, code, message):
        self.reply(status, json.dumps({"error": message}).encode(),
                   {"X-Error-Code": code, "X-Error-Message": message})

    # -- admin -------------------------------------------------------------------------------

    def admin(self):
        if self.path == "/_admin/state" and self.command == "PUT":
            length = int(self.headers.get("Content-Length", "0"))
            state = json.loads(self.rfile.read(length))
            with LOCK:
                STATE.clear()
                STATE.update({"repos": {}, "token": None, "faults": []})
                STATE.update(state)
                LFS_INDEX.clear()
                for repo in STATE["repos"].values():
                    for entry in repo["files"].values():
                        sha256, _, _ = digests_of(entry["path"])
                        LFS_INDEX[sha256] = entry["path"]
            return self.reply(200, b"{}")
        if self.path == "/_admin/log" and self.command == "GET":
            with LOCK:
                body = json.dumps(LOG).encode()
            return self.reply(200, body)
        if self.path == "/_admin/log" and self.command == "DELETE":
            with LOCK:
                LOG.clear()
            return self.reply(200, b"{}")
        return self.reply(404, b"{}")

    # -- hub ---------------------------------------------------------------------------------

    def authorised(self):
        token = STATE.get("token")
        return token is None or self.headers.get("Authorization") == "Bearer " + token

    def handle_any(self):
        path = urlsplit(self.path).path
        if path.startswith("/_admin/"):
            return self.admin()
        self.record()
        fault = take_fault({"status"}, lambda f: path.startswith(f.get("path", "/")))
        if fault:
            return self.error(fault["status"], "Fault", "injected failure")
        parts = [unquote(p) for p in path.split("/")[1:]]
        if len(parts) == 2 and parts[0] == "_lfs":
            return self.serve_lfs(parts[1])
        if len(parts) == 6 and parts[:2] == ["api", "models"] and parts[4] == "revision":
            return self.revision("/".join(parts[2:4]), parts[5])
        if len(parts) >= 5 and parts[2] == "resolve":
            return self.resolve("/".join(parts[0:2]), parts[3], "/".join(parts[4:]))
        return self.error(404, "EntryNotFound", "no such route")

    def find_repo(self, repo_id, rev):
        if not self.authorised():
            self.error(401, "RepoNotFound", "Invalid credentials in Authorization header")
            return None
        repo = STATE["repos"].get(repo_id)
        if repo is None:
            self.error(404, "RepoNotFound", "Repository not found")
            return None
        if rev not in ("main", repo["commit"]):
            self.error(404, "RevisionNotFound", "Invalid rev id: " + rev)
            return None
        return repo

    def revision(self, repo_id, rev):
        repo = self.find_repo(repo_id, rev)
        if repo is None:
            return
        body = {
            "id": repo_id,
            "modelId": repo_id,
            "sha": repo["commit"],
            "siblings": [{"rfilename": name} for name in sorted(repo["files"])],
        }
        self.reply(200, json.dumps(body).encode())

    def resolve(self, repo_id, rev, filename):
        repo = self.find_repo(repo_id, rev)
        if repo is None:
            return
        entry = repo["files"].get(filename)
        if entry is None:
            return self.error(404, "EntryNotFound", filename + " does not exist")
        sha256, sha1, size = digests_of(entry["path"])
        headers = {"X-Repo-Commit": repo["commit"], "Accept-Ranges": "bytes"}
        if entry.get("lfs"):
            port = self.server.server_address[1]
            headers.update({
                "X-Linked-Etag": '"%s"' % sha256,
                "X-Linked-Size": str(size),
                "ETag": 'W/"%s"' % sha1,
                "Location": "http://localhost:%d/_lfs/%s" % (port, sha256),
            })
            return self.reply(302, b"", headers)
        headers["ETag"] = '"%s"' % sha1
        self.send_content(entry["path"], filename, size, headers)

    def serve_lfs(self, sha256):
        path = LFS_INDEX.get(sha256)
        if path is None:
            return self.error(404, "EntryNotFound", "no such object")
        _, _, size = digests_of(path)
        name = next((n for r in STATE["repos"].values() for n, e in r["files"].items()
                     if e["path"] == path), "")
        self.send_content(path, name, size, {"Accept-Ranges": "bytes"})

    def send_content(self, path, filename, size, headers):
        start = 0
        status = 200
        requested = self.headers.get("Range")
        ignore_range = take_fault({"ignore_range"}, lambda f: f.get("file") == filename)
        if requested and self.command == "GET" and not ignore_range:
            spec = requested.strip().removeprefix("bytes=")
            start = int(spec.split("-")[0])
            if start >= size:
                return self.reply(416, b"", {"Content-Range": "bytes */%d" % size})
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, size - 1, size)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        if self.command == "HEAD":
            return
        self.wfile.flush()
        delay = take_fault({"delay"}, lambda f: f.get("file") == filename)
        if delay:
            time.sleep(delay.get("seconds", 1))
        fault = take_fault({"cut", "stall", "corrupt", "drip"},
                           lambda f: f.get("file") == filename)
        count = size - start
        with open(path, "rb") as f:
            if fault and fault["kind"] == "drip":
                # The first bytes at once, then the rest a drop at a time, never stalling.
                first = max(0, min(fault.get("after", 0) - start, count))
                if first > 0:
                    self.connection.sendfile(f, start, first)
                f.seek(start + first)
                try:
                    while True:
                        drop = f.read(fault.get("bytes", 1))
                        if not drop:
                            return
                        time.sleep(fault.get("seconds", 2))
                        self.wfile.write(drop)
                        self.wfile.flush()
                except OSError:
                    self.close_connection = True
                    return
            if fault and fault["kind"] in ("cut", "stall"):
                first = max(0, min(fault.get("after", size // 2) - start, count))
                if first > 0:
                    self.connection.sendfile(f, start, first)
                if fault["kind"] == "stall":
                    deadline = time.monotonic() + fault.get("seconds", 30)
                    while time.monotonic() < deadline:
                        time.sleep(0.05)
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if fault and fault["kind"] == "corrupt":
                f.seek(start)
                data = bytearray(f.read(count))
                if data:
                    data[len(data) // 2] ^= 0xFF
                self.wfile.write(bytes(data))
                return
            if count > 0:
                self.connection.sendfile(f, start, count)

    do_GET = handle_any
    do_HEAD = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the test closes our input when it is done (or dies)
    os._exit(0)


if __name__ == "__main__":
    main()
