#!/usr/bin/env python3
"""parlomi-launcher end to end, in packaged mode, on a private X display of 801 x 601 pixels,
against a loopback HTTP server that serves the runtime archive and the packages.

The application inside the packaged launchers is a stand-in (fake_app.sh) that answers --probe
and --install-packages and records how it was started; when the real application is given, a
runtime archive is built from it and it must pass its probe and show its window.

  1. First start in a clean folder: the window (centred, its background colour, screenshot),
     download, digest check, extraction (an entry with "../" lands inside), mirror, probe,
     package installation, the detached start; exit status 0; the unpack folder is gone.
  2. Second start: only "Checking for updates..." and "App is up to date.", no download.
  3. A launcher whose payload has one changed byte: that file is copied; settings.json and
     models in the application folder are left alone.
  4. A wrong digest: the "Setup Error" box, nothing extracted, closing the window ends with 0.
  5. A first extraction killed half-way is redone on the next start.
  6. A failing package installation: the box, and exactly the installer's last 15 lines.
  7. What another local user could plant: a parlomi-launcher.conf of theirs, or one they can
     write, is refused with the reason; a runtime.zip link is replaced, its target untouched.
  8. HTTPS: the certificate is checked (a self-signed one is refused, and accepted once
     SSL_CERT_FILE names it).
  9. The real application (when given): its runtime archive, probe, and its window.

usage: launcher_e2e.py LAUNCHER FAKE_APP ARTIFACTS [PARLOMI]
"""

import ctypes
import hashlib
import http.server
import io
import os
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True
from e2e_support import OutputLines, fail, run, wait_for  # noqa: E402

LAUNCHER, FAKE_APP, ARTIFACTS = sys.argv[1:4]
PARLOMI = sys.argv[4] if len(sys.argv) > 4 else ""
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGER = os.path.join(SOURCE, "scripts", "make-packaged-launcher.sh")
RUNTIME_BUILDER = os.path.join(SOURCE, "scripts", "make-runtime-archive.sh")
# The packages made here run on this machine only: a build whose engine is tuned for its CPU
# may be packaged (scripts/require-portable-engine.sh).
os.environ["PARLOMI_PACKAGE_NATIVE_ENGINE"] = "1"


def check(condition, message):
    if not condition:
        fail(message)
    print("ok:", message, flush=True)


# ---------------------------------------------------------------------------------------------
# The loopback server: files by path, each request counted; a path can be held until released.

class Server:
    def __init__(self, tls=None):
        self.files = {}
        self.requests = {}
        self.gates = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests[self.path] = server.requests.get(self.path, 0) + 1
                gate = server.gates.get(self.path)
                if gate is not None:
                    gate.wait()
                body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for start in range(0, len(body), 65536):
                    self.wfile.write(body[start:start + 65536])

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        if tls is not None:
            self.httpd.socket = tls.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.base = "%s://127.0.0.1:%d" % ("https" if tls else "http",
                                           self.httpd.server_address[1])


def zip_bytes(entries):
    """A zip archive of (name, content) pairs, in that order, with Unix permission bits."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries:
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            archive.writestr(info, content)
    return buffer.getvalue()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# ---------------------------------------------------------------------------------------------
# X helpers

def visible_windows(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True).stdout.split()
    return found


def wait_window(name, timeout=20):
    return wait_for(lambda: (visible_windows(name) or [None])[0], timeout, "window " + name)


def geometry(window):
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", window).split():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values


def screenshot(window, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    run("import", "-window", window, path)
    colors = int(run("identify", "-format", "%k", path))
    print("saved", path, "colors", colors, flush=True)
    return path, colors


def pixel(path, x, y):
    return run("convert", path, "-format", "%%[hex:p{%d,%d}]" % (x, y), "info:").strip().upper()


def send_delete_window(window):
    """What a window manager sends when the user clicks the close button: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    display = x11.XOpenDisplay(None)
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window)
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def dismiss_box(title):
    box = wait_window("^%s$" % title)
    path, colors = screenshot(box, title.replace(" ", "-").lower() + ".png")
    check(colors > 1, "the %s box is drawn" % title)
    # Return presses the box's button once Tk has given that button the keyboard focus, which
    # it does as the box comes up; a Return that arrives before is dropped. So Return is pressed
    # again until the box goes, and every other time the button (centred at the box's foot) is
    # clicked as well, for a box that came up before its parent window and so kept no focus.
    deadline = time.monotonic() + 30  # a busy 2-CPU machine can take seconds per try
    attempt = 0
    while visible_windows("^%s$" % title):
        if time.monotonic() > deadline:
            fail("timed out waiting for the box to go")
        subprocess.run(["xdotool", "windowfocus", "--sync", box, "key", "Return"],
                       capture_output=True)
        attempt += 1
        if attempt % 2 == 0:
            try:
                g = geometry(box)
                subprocess.run(["xdotool", "mousemove", "--window", box, str(g["WIDTH"] // 2),
                                str(g["HEIGHT"] - 20), "click", "1"], capture_output=True)
            except (subprocess.CalledProcessError, KeyError, ValueError):
                pass  # the box went meanwhile
        gone_by = time.monotonic() + 1
        while visible_windows("^%s$" % title) and time.monotonic() < gone_by:
            time.sleep(0.05)


# ---------------------------------------------------------------------------------------------
# Launchers and runs

ASSETS = os.path.join(ARTIFACTS, "assets")


def make_assets(data_text):
    shutil.rmtree(ASSETS, ignore_errors=True)
    os.makedirs(ASSETS)
    shutil.copy(os.path.join(SOURCE, "assets", "icon.png"), ASSETS)
    with open(os.path.join(ASSETS, "data.txt"), "w") as f:
        f.write(data_text)


def package(output, app=FAKE_APP, manifest_text=None):
    extra = []
    settings = os.path.join(ARTIFACTS, "payload-settings.json")
    with open(settings, "w") as f:
        f.write('{"from": "payload"}')
    extra += ["--add", settings, "settings.json"]
    if manifest_text is not None:
        manifest = os.path.join(ARTIFACTS, "packages.txt")
        with open(manifest, "w") as f:
            f.write(manifest_text)
        extra += ["--manifest", manifest]
    run("bash", PACKAGER, LAUNCHER, app, output, "--assets", ASSETS, *extra)
    return output


class Start:
    """One start of a launcher in `folder` (its own TMPDIR beside it)."""

    def __init__(self, folder, launcher, env=None):
        self.tmp = folder + "-tmp"
        os.makedirs(self.tmp, exist_ok=True)
        target = os.path.join(folder, "parlomi-launcher")
        if os.path.abspath(launcher) != target:
            shutil.copy(launcher, target)
        environment = dict(os.environ, TMPDIR=self.tmp)
        environment.pop("PARLOMI_HOME", None)
        environment.update(env or {})
        self.process = subprocess.Popen([target], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, env=environment)
        self.out = OutputLines(self.process.stdout, "  launcher| ")

    def finish(self, timeout=120):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the launcher did not end")

    def statuses(self):
        with self.out.lock:
            return [l[len("[STATUS] "):] for l in self.out.lines if l.startswith("[STATUS] ")]

    def has(self, line):
        with self.out.lock:
            return line in self.out.lines


def write_settings(folder, server, runtime_path, digest):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "parlomi-launcher.conf"), "w") as f:
        f.write("RUNTIME_URL=%s%s\nRUNTIME_SHA256=%s\nPACKAGE_INDEX_URL=%s/packages\n"
                % (server.base, runtime_path, digest, server.base))


def read_env(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f)


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, _, names in os.walk(folder) for n in names)


# ---------------------------------------------------------------------------------------------

def main():
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    os.makedirs(ARTIFACTS)
    server = Server()
    runtime = zip_bytes([("libdemo.so.1", os.urandom(300000)), ("sub/", b""),
                         ("sub/readme.txt", b"runtime file\n"), ("../escape.txt", b"escaped?\n"),
                         ("/rooted.txt", b"rooted?\n")])
    server.files["/runtime.zip"] = runtime
    server.files["/packages/fake-package.so"] = b"\x7fELF not really\n"
    make_assets("version one\n")
    launcher_v1 = package(os.path.join(ARTIFACTS, "launcher-v1"))

    # 1. First start in a clean folder.
    folder = os.path.join(ARTIFACTS, "first")
    write_settings(folder, server, "/runtime.zip", sha256(runtime))
    gate = threading.Event()
    server.gates["/runtime.zip"] = gate
    start = Start(folder, launcher_v1)
    window = wait_window("^Parlomi Setup$")
    wait_for(lambda: start.has("[STATUS] Downloading runtime archive..."), 20, "the download")
    g = geometry(window)
    check((g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]) == (150, 190, 500, 220),
          "the 500x220 window is centred with rounding down on 801x601: %s" % g)
    shot, colors = screenshot(window, "setup-window.png")
    check(colors > 1, "the setup window is drawn (%d colours)" % colors)
    check(pixel(shot, 3, 3) == "1A1A2E", "the window background is #1a1a2e")
    unpacked = os.listdir(start.tmp)
    check(len(unpacked) == 1 and os.path.isfile(
        os.path.join(start.tmp, unpacked[0], "app_source", "parlomi")),
        "the payload is unpacked into a private temporary folder: %s" % unpacked)
    gate.set()
    del server.gates["/runtime.zip"]
    check(start.finish() == 0, "the first start ends with exit status 0")
    check(start.statuses() == ["Downloading runtime...", "Downloading runtime archive...",
                               "Extracting runtime...", "Checking for updates...",
                               "Installing packages..."], "the first start's statuses")
    check(start.has("Dependencies missing or incomplete. Installing..."), "the probe failed once")
    check(os.listdir(start.tmp) == [], "the unpack folder is removed at exit")
    rt = os.path.join(folder, "runtime")
    check(files_below(os.path.join(rt, "lib")) ==
          [".complete", "escape.txt", "fake-package.so", "libdemo.so.1", "rooted.txt",
           "sub/readme.txt"], "the runtime is extracted, every entry inside runtime/lib")
    check(not os.path.exists(os.path.join(rt, "escape.txt")), "no entry escapes the folder")
    check(not os.path.exists(os.path.join(rt, "runtime.zip")), "the archive is deleted")
    app = os.path.join(rt, "app")
    check(not os.path.exists(os.path.join(app, "settings.json")), "settings.json is not mirrored")
    check(os.access(os.path.join(app, "parlomi"), os.X_OK), "the application binary is mirrored")
    env = read_env(wait_for(lambda: (lambda p: os.path.exists(p) and p)(
        os.path.join(app, "started.env")), 20, "the application's start"))
    check(env["cwd"] == app, "the application runs in runtime/app")
    check(env["LD_LIBRARY_PATH"].split(":")[0] == os.path.join(rt, "lib"),
          "runtime/lib comes first on the library search path")
    check(env["PARLOMI_RUNTIME"] == rt, "PARLOMI_RUNTIME is the runtime folder")
    check(env["sid"] == env["pid"], "the application leads a session of its own")
    check(env["stdin"] == "/dev/null", "its standard input is the null device")

    # 2. Second start: nothing to do but the refresh and the probe.
    os.remove(os.path.join(app, "started.env"))
    downloads = server.requests["/runtime.zip"]
    start = Start(folder, launcher_v1)
    check(start.finish() == 0, "the second start ends with exit status 0")
    check(start.statuses() == ["Checking for updates..."], "the second start's statuses")
    check(start.has("App is up to date."), "the second start finds the app up to date")
    check(server.requests["/runtime.zip"] == downloads, "the runtime is not downloaded again")
    check(not start.has("Dependencies missing or incomplete. Installing..."), "the probe passed")
    wait_for(lambda: os.path.exists(os.path.join(app, "started.env")), 20, "the second start")

    # 3. A new launcher with one changed byte; the user's files stay.
    with open(os.path.join(app, "settings.json"), "w") as f:
        f.write('{"user": true}')
    os.makedirs(os.path.join(app, "models"), exist_ok=True)
    with open(os.path.join(app, "models", "model.bin"), "w") as f:
        f.write("weights")
    make_assets("version One\n")
    launcher_v2 = package(os.path.join(ARTIFACTS, "launcher-v2"))
    start = Start(folder, launcher_v2)
    check(start.finish() == 0, "the updated launcher ends with exit status 0")
    check(start.has("Update complete. 1 files changed."), "exactly the changed file is copied")
    check(open(os.path.join(app, "assets", "data.txt")).read() == "version One\n",
          "the changed file (same size, one byte) is updated")
    check(open(os.path.join(app, "settings.json")).read() == '{"user": true}',
          "settings.json is left alone")
    check(open(os.path.join(app, "models", "model.bin")).read() == "weights",
          "the models are left alone")

    # 4. A wrong digest.
    folder = os.path.join(ARTIFACTS, "wrong-digest")
    write_settings(folder, server, "/runtime.zip", sha256(b"something else"))
    start = Start(folder, launcher_v1)
    dismiss_box("Setup Error")
    wait_for(lambda: start.out.find(r"^Fatal error: The runtime archive .* failed its integrity"),
             20, "the digest failure's console line")
    lib = os.path.join(folder, "runtime", "lib")
    check(not os.path.exists(lib) or files_below(lib) == [], "nothing is extracted")
    window = wait_window("^Parlomi Setup$")
    send_delete_window(window)
    check(start.finish() == 0, "closing the window after the error ends with exit status 0")

    # 5. A first extraction killed half-way.
    folder = os.path.join(ARTIFACTS, "interrupted")
    # Enough entries that the kill, sent when the first file appears, lands half-way.
    entries = 1500
    big = zip_bytes([("file%04d.bin" % i, os.urandom(8000)) for i in range(entries)])
    server.files["/big.zip"] = big
    write_settings(folder, server, "/big.zip", sha256(big))
    start = Start(folder, launcher_v1)
    lib = os.path.join(folder, "runtime", "lib")
    wait_for(lambda: os.path.isdir(lib) and len(os.listdir(lib)) > 0, 60, "the extraction",
             poll=0.001)
    start.process.send_signal(signal.SIGKILL)
    start.process.wait(10)
    partial = len(os.listdir(lib))
    check(partial < entries and not os.path.exists(os.path.join(lib, ".complete")),
          "the killed extraction left %d of %d files and no marker" % (partial, entries))
    start = Start(folder, launcher_v1)
    check(start.finish() == 0, "the next start ends with exit status 0")
    check("Extracting runtime..." in start.statuses(), "the next start extracts again")
    check(len([n for n in os.listdir(lib) if n.startswith("file")]) == entries and
          os.path.exists(os.path.join(lib, ".complete")), "the runtime is complete")

    # 6. A failing package installation.
    folder = os.path.join(ARTIFACTS, "failing-install")
    write_settings(folder, server, "/runtime.zip", sha256(runtime))
    launcher_fail = package(os.path.join(ARTIFACTS, "launcher-fail"), manifest_text="fail\n")
    start = Start(folder, launcher_fail)
    dismiss_box("Setup Error")
    found = wait_for(lambda: start.out.find(r"^Fatal error: Package install failed"), 20,
                     "the installation's failure")
    index = found[0]
    wait_for(lambda: start.out.count() >= index + 16, 10, "the error's lines")
    with start.out.lock:
        message = start.out.lines[index:index + 16]
    expected = ["Fatal error: Package install failed (Exit code 3):"] + [
        "" if i == 18 else "output line %d" % i for i in range(6, 21)]
    check(message == expected, "the error holds exactly the last 15 trimmed lines: %r" % message)
    send_delete_window(wait_window("^Parlomi Setup$"))
    check(start.finish() == 0, "closing the window ends with exit status 0")

    # 7. What another local user could plant.
    planted = [("conf-writable-by-all", 0o666, None, "can be written by other users")]
    if os.geteuid() == 0:
        planted.append(("conf-of-another-user", 0o644, 65534, "belongs to another user"))
    for name, mode, owner, reason in planted:
        folder = os.path.join(ARTIFACTS, name)
        write_settings(folder, server, "/runtime.zip", sha256(runtime))
        conf = os.path.join(folder, "parlomi-launcher.conf")
        os.chmod(conf, mode)
        if owner is not None:
            os.chown(conf, owner, -1)
        downloads = server.requests["/runtime.zip"]
        start = Start(folder, launcher_v1)
        dismiss_box("Setup Error")
        wait_for(lambda: start.out.find(r"^Fatal error: The launcher configuration .* %s .*it is "
                                        r"not used$" % reason), 20, "the refusal's console line")
        check(server.requests["/runtime.zip"] == downloads and
              not os.path.exists(os.path.join(folder, "runtime", "lib")),
              "%s: refused (%s), nothing downloaded" % (name, reason))
        send_delete_window(wait_window("^Parlomi Setup$"))
        check(start.finish() == 0, "closing the window ends with exit status 0")

    folder = os.path.join(ARTIFACTS, "planted-link")
    write_settings(folder, server, "/runtime.zip", sha256(runtime))
    victim = os.path.join(ARTIFACTS, "victim.txt")
    with open(victim, "w") as f:
        f.write("precious")
    os.makedirs(os.path.join(folder, "runtime"))
    os.symlink(victim, os.path.join(folder, "runtime", "runtime.zip"))
    start = Start(folder, launcher_v1)
    check(start.finish() == 0, "a start with a planted runtime.zip link ends with exit status 0")
    check(open(victim).read() == "precious" and os.stat(victim).st_size == 8,
          "the link's target is untouched")
    check(os.path.exists(os.path.join(folder, "runtime", "lib", "libdemo.so.1")) and
          not os.path.lexists(os.path.join(folder, "runtime", "runtime.zip")),
          "the runtime was downloaded beside the link's place and extracted")

    # 8. HTTPS, with the TLS stack linked into the launcher.
    key, cert = os.path.join(ARTIFACTS, "tls.key"), os.path.join(ARTIFACTS, "tls.crt")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure = Server(tls=context)
    # With the package already in it, so that the stand-in's probe passes and nothing else is
    # fetched (the stand-in's own fetch is not the launcher's).
    https_runtime = zip_bytes([("libdemo.so.1", os.urandom(100000)),
                         ("fake-package.so", server.files["/packages/fake-package.so"])])
    secure.files["/runtime.zip"] = https_runtime
    folder = os.path.join(ARTIFACTS, "https-untrusted")
    write_settings(folder, secure, "/runtime.zip", sha256(https_runtime))
    start = Start(folder, launcher_v1, env={"SSL_CERT_FILE": ""})
    dismiss_box("Setup Error")
    wait_for(lambda: start.out.find(r"^Fatal error: Download of https://.* failed: .*"
                                    r"(certificate|SSL)"), 20, "the refused certificate")
    check(not os.path.exists(os.path.join(folder, "runtime", "lib")),
          "an unknown certificate fails the download")
    send_delete_window(wait_window("^Parlomi Setup$"))
    check(start.finish() == 0, "closing the window ends with exit status 0")
    folder = os.path.join(ARTIFACTS, "https")
    write_settings(folder, secure, "/runtime.zip", sha256(https_runtime))
    start = Start(folder, launcher_v1, env={"SSL_CERT_FILE": cert})
    check(start.finish() == 0, "over HTTPS with SSL_CERT_FILE the start ends with exit status 0")
    check(os.path.exists(os.path.join(folder, "runtime", "lib", "libdemo.so.1")),
          "the runtime came over HTTPS")

    # 9. The real application.
    if PARLOMI and os.path.exists(PARLOMI):
        real_application(server)
    else:
        print("SKIP: the real application was not built", flush=True)
    print("PASS", flush=True)


def processes_of(executable):
    """The ids of the running processes of that executable."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink("/proc/%s/exe" % pid) == executable:
                found.append(pid)
        except OSError:
            pass
    return found


def real_application(server):
    out = os.path.join(ARTIFACTS, "real-runtime")
    build = os.path.dirname(PARLOMI)
    report = run("bash", RUNTIME_BUILDER, build, out, PARLOMI)
    print(report, flush=True)
    archive = [os.path.join(out, n) for n in os.listdir(out) if n.endswith(".zip")][0]
    with open(archive, "rb") as f:
        data = f.read()
    server.files["/real.zip"] = data
    make_assets("real\n")
    shutil.rmtree(ASSETS)
    shutil.copytree(os.path.join(SOURCE, "assets"), ASSETS)
    launcher = package(os.path.join(ARTIFACTS, "launcher-real"), app=PARLOMI)
    folder = os.path.join(ARTIFACTS, "real")
    write_settings(folder, server, "/real.zip", sha256(data))
    before = set(visible_windows("Parlomi"))
    # The application must not reach out for a model: the hub is offline for this start.
    start = Start(folder, launcher, env={"HF_HUB_OFFLINE": "1", "HF_ENDPOINT": server.base})
    check(start.finish(300) == 0, "the real launcher ends with exit status 0")
    check(not start.has("Dependencies missing or incomplete. Installing..."),
          "the real application passes its probe on the provisioned runtime")
    app = os.path.realpath(os.path.join(folder, "runtime", "app", "parlomi"))
    pids = wait_for(lambda: processes_of(app), 30, "the application's process")
    try:
        def drawn_window():
            for w in visible_windows("Parlomi"):
                if w not in before and screenshot(w, "real-application.png")[1] > 1:
                    return w
            return None

        window = wait_for(drawn_window, 60, "the application's window, drawn", poll=0.5)
        print("ok: the application shows its window %r" %
              run("xdotool", "getwindowname", window).strip(), flush=True)
        with open("/proc/%s/environ" % pids[0], "rb") as f:
            environ = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        check(environ[b"LD_LIBRARY_PATH"].split(b":")[0] ==
              os.path.join(folder, "runtime", "lib").encode(), "with the runtime first")
        maps = open("/proc/%s/maps" % pids[0]).read()
        check(os.path.join(folder, "runtime", "lib", "libQt6Core.so.6") in maps,
              "the application runs on the runtime's Qt")
    finally:
        for pid in pids:
            os.kill(int(pid), signal.SIGKILL)


if __name__ == "__main__":
    main()
