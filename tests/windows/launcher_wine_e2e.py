#!/usr/bin/env python3
"""The packaged Windows launcher under Wine, on the test display, against a loopback HTTP server
that serves the Windows runtime archive (built from the Windows programs by
scripts/make-windows-runtime-archive.sh) and a package. Its folder is named outside ASCII.

The application in the packaged launcher is a stand-in (windows_stand_in_app.cpp) that answers
--probe and --install-packages and records how it was started; when the real parlomi.exe is
given, a launcher that carries it must start it too.

  1. First start in a clean folder: the Tk window (screenshot), download, digest check,
     extraction into runtime\\lib, mirror into runtime\\app, probe, package installation, the
     detached start of runtime\\app\\parlomi.exe (no console; it outlives the launcher); exit
     status 0; the unpack folder is gone.
  2. Second start with the runtime present: no download, "App is up to date.", the app starts.
  3. A tampered archive (one byte changed): the "Setup Error" box (screenshot), nothing
     extracted, nothing started; closing the window ends the launcher with 0.
  4. A parlomi-launcher.conf or a runtime folder that every user may write is refused with the
     reason.
  5. A failing package installation: the box, and exactly the installer's last 15 lines.
  6. The real parlomi.exe (when given): provisioned from the real archive, it passes its probe,
     starts and shows its window.

usage: launcher_wine_e2e.py LAUNCHER_EXE STAND_IN_EXE WINDOWS_BUILD ARTIFACTS [PARLOMI_EXE]
"""

import ctypes
import glob
import hashlib
import http.server
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True
from e2e_support import OutputLines, fail, run, wait_for  # noqa: E402

LAUNCHER, STAND_IN, BUILD, ARTIFACTS = sys.argv[1:5]
PARLOMI = sys.argv[5] if len(sys.argv) > 5 else ""
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGER = os.path.join(SOURCE, "scripts", "make-windows-packaged-launcher.sh")
RUNTIME_BUILDER = os.path.join(SOURCE, "scripts", "make-windows-runtime-archive.sh")
# A missing DLL or plugin can hang a program under Wine: every start has a deadline.
START_TIMEOUT = 180


def check(condition, message):
    if not condition:
        fail(message)
    print("ok:", message, flush=True)


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Server:
    """Files by path, each request counted; a path can be held until released."""

    def __init__(self):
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
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# ---------------------------------------------------------------------------------------------
# X helpers

def visible_windows(name):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                          capture_output=True, text=True).stdout.split()


def wait_window(name, timeout=60):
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
    """What a window manager sends for the close button: WM_DELETE_WINDOW."""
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
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def dismiss_box(title):
    """Presses the box's button (Return) until the box goes."""
    deadline = time.monotonic() + 30
    while visible_windows("^%s$" % title):
        if time.monotonic() > deadline:
            fail("timed out waiting for the %s box to go" % title)
        for box in visible_windows("^%s$" % title):
            subprocess.run(["xdotool", "windowactivate", "--sync", box], capture_output=True,
                           timeout=10)
            subprocess.run(["xdotool", "windowfocus", "--sync", box, "key", "Return"],
                           capture_output=True, timeout=10)
        gone_by = time.monotonic() + 1
        while visible_windows("^%s$" % title) and time.monotonic() < gone_by:
            time.sleep(0.05)


# ---------------------------------------------------------------------------------------------
# Wine processes

def wine_processes(windows_exe):
    """Linux ids of the Wine processes running that Windows program (by its full path)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].decode("utf-8", "replace").lower() == windows_exe.lower():
            found.append(int(pid))
    return found


def unpack_folders():
    prefix = os.environ["WINEPREFIX"]
    return glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp", "parlomi-launcher.*")) \
        + glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "Temp",
                                 "parlomi-launcher.*"))


# ---------------------------------------------------------------------------------------------

def package(output, app, manifest_text=None):
    settings = os.path.join(ARTIFACTS, "payload-settings.json")
    with open(settings, "w") as f:
        f.write('{"from": "payload"}')
    extra = ["--add", settings, "settings.json"]
    if manifest_text is not None:
        manifest = os.path.join(ARTIFACTS, "packages.txt")
        with open(manifest, "w") as f:
            f.write(manifest_text)
        extra += ["--manifest", manifest]
    print(run("bash", PACKAGER, LAUNCHER, app, output, *extra).strip(), flush=True)
    return output


class Start:
    """One start of a packaged launcher in `folder` under Wine."""

    def __init__(self, folder, launcher, env=None):
        target = os.path.join(folder, "parlomi-launcher.exe")
        if os.path.abspath(launcher) != target:
            shutil.copy(launcher, target)
        self.began = time.monotonic()
        self.process = subprocess.Popen(["wine", target], cwd=folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace",
                                        env=dict(os.environ, **(env or {})))
        self.out = OutputLines(self.process.stdout, "  launcher| ")

    def finish(self, timeout=START_TIMEOUT):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the launcher did not end")
        print("  (the launcher ran %.1f s)" % (time.monotonic() - self.began), flush=True)
        return code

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
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, _, names in os.walk(folder) for n in names)


def stop_stand_in(app):
    open(os.path.join(app, "stop"), "w").close()
    wait_for(lambda: os.path.exists(os.path.join(app, "stopped.txt")), 30, "the stand-in's end")
    for name in ("stop", "stopped.txt", "started.env"):
        os.remove(os.path.join(app, name))


def main():
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    os.makedirs(ARTIFACTS)
    began = time.monotonic()
    report = run("bash", RUNTIME_BUILDER, BUILD, os.path.join(ARTIFACTS, "runtime-archive"),
                 *([PARLOMI] if PARLOMI else []))
    print(report, "(%.1f s)" % (time.monotonic() - began), flush=True)
    archive_path = glob.glob(os.path.join(ARTIFACTS, "runtime-archive", "*.zip"))[0]
    check(os.path.basename(archive_path).endswith("-windows-x86_64.zip"),
          "the archive is named for Windows: %s" % os.path.basename(archive_path))
    with open(archive_path, "rb") as f:
        runtime = f.read()
    server = Server()
    server.files["/runtime.zip"] = runtime
    server.files["/packages/fake-package.dll"] = b"MZ not really\n"
    launcher = package(os.path.join(ARTIFACTS, "launcher-stand-in.exe"), STAND_IN)

    # 1. First start in a clean folder named outside ASCII.
    folder = os.path.join(ARTIFACTS, "Dictée ünïcode", "first")
    write_settings(folder, server, "/runtime.zip", sha256(runtime))
    gate = threading.Event()
    server.gates["/runtime.zip"] = gate
    before_unpack = set(unpack_folders())
    start = Start(folder, launcher)
    window = wait_window("^Parlomi Setup$")
    wait_for(lambda: start.has("[STATUS] Downloading runtime archive..."), 60, "the download")
    time.sleep(1)  # the window draws its status
    g = geometry(window)
    shot, colors = screenshot(window, "setup-window.png")
    check(colors > 1, "the setup window is drawn (%d colours, %dx%d at %d,%d)"
          % (colors, g["WIDTH"], g["HEIGHT"], g["X"], g["Y"]))
    check(g["WIDTH"] >= 500 and g["HEIGHT"] >= 220, "the window holds 500x220: %s" % g)
    check(pixel(shot, g["WIDTH"] - 5, g["HEIGHT"] - 5) == "1A1A2E",
          "the window background is #1a1a2e")
    unpacked = [p for p in unpack_folders() if p not in before_unpack]
    check(len(unpacked) == 1 and os.path.isfile(os.path.join(unpacked[0], "app_source",
                                                             "parlomi.exe")),
          "the payload is unpacked into a folder of the user's temporary folder: %s" % unpacked)
    gate.set()
    del server.gates["/runtime.zip"]
    check(start.finish() == 0, "the first start ends with exit status 0")
    check(start.statuses() == ["Downloading runtime...", "Downloading runtime archive...",
                               "Extracting runtime...", "Checking for updates...",
                               "Installing packages..."], "the first start's statuses")
    check(start.has("Dependencies missing or incomplete. Installing..."), "the probe failed once")
    check(start.has("Successfully installed fake-package"), "the package was installed")
    check(not os.path.exists(unpacked[0]), "the unpack folder is removed at exit")
    rt = os.path.join(folder, "runtime")
    lib = os.path.join(rt, "lib")
    present = set(files_below(lib))
    for name in [".complete", "Qt6Core.dll", "Qt6Widgets.dll", "libstdc++-6.dll",
                 "parlomi-service.exe", "parlomi-transcribe.exe", "fake-package.dll",
                 "qt6/plugins/platforms/qwindows.dll"]:
        check(name in present, "runtime\\lib holds %s" % name)
    check(not os.path.exists(os.path.join(rt, "runtime.zip")), "the archive is deleted")
    app = os.path.join(rt, "app")
    check(not os.path.exists(os.path.join(app, "settings.json")), "settings.json is not mirrored")
    check(os.path.isfile(os.path.join(app, "parlomi.exe")) and
          os.path.isfile(os.path.join(app, "qt.conf")), "parlomi.exe and qt.conf are mirrored")
    env = read_env(wait_for(lambda: (lambda p: os.path.exists(p) and p)(
        os.path.join(app, "started.env")), 60, "the application's start"))
    check(env["cwd"].lower() == winpath(app).lower(), "the application runs in runtime\\app")
    check(env["PATH"].split(";")[0].lower() == winpath(lib).lower(),
          "runtime\\lib comes first on PATH: %s" % env["PATH"].split(";")[0])
    check(env["PARLOMI_RUNTIME"].lower() == winpath(rt).lower(),
          "PARLOMI_RUNTIME is the runtime folder")
    check(env["PARLOMI_PACKAGE_INDEX_URL"] == server.base + "/packages",
          "PARLOMI_PACKAGE_INDEX_URL is the launcher's package index")
    check(env["console"] == "0", "the application has no console (DETACHED_PROCESS)")
    check(env["stdout"] == "char" and env["stdin"] == "char",
          "its standard streams are the null device: %s, %s" % (env["stdin"], env["stdout"]))
    # (Whether the launcher's own streams are closed in it cannot be seen here: every Wine process
    # keeps the Unix standard error it was started with, for Wine's own messages.)
    exe = winpath(os.path.join(app, "parlomi.exe"))
    check(wine_processes(exe) != [], "runtime\\app\\parlomi.exe runs after the launcher ended")
    stop_stand_in(app)

    # 2. Second start with the runtime present.
    downloads = server.requests["/runtime.zip"]
    start = Start(folder, launcher)
    check(start.finish() == 0, "the second start ends with exit status 0")
    check(start.statuses() == ["Checking for updates..."], "the second start's statuses")
    check(start.has("App is up to date."), "the second start finds the app up to date")
    check(server.requests["/runtime.zip"] == downloads, "the runtime is not downloaded again")
    check(not start.has("Dependencies missing or incomplete. Installing..."), "the probe passed")
    wait_for(lambda: os.path.exists(os.path.join(app, "started.env")), 60, "the second start")
    check(wine_processes(exe) != [], "the second start starts runtime\\app\\parlomi.exe")
    stop_stand_in(app)

    # 3. A tampered archive: one byte changed, the digest of the original.
    tampered = bytearray(runtime)
    tampered[len(tampered) // 2] ^= 0x01
    server.files["/tampered.zip"] = bytes(tampered)
    folder = os.path.join(ARTIFACTS, "Dictée ünïcode", "tampered")
    write_settings(folder, server, "/tampered.zip", sha256(runtime))
    start = Start(folder, launcher)
    box = wait_window("^Setup Error$")
    time.sleep(1)
    _, colors = screenshot(box, "setup-error-box.png")
    check(colors > 1, "the Setup Error box is drawn")
    run("import", "-window", "root", os.path.join(ARTIFACTS, "setup-error-screen.png"))
    found = wait_for(lambda: start.out.find(r"^Fatal error: The runtime archive "
                                            r"parlomi-runtime-.*-windows-x86_64\.zip failed its "
                                            r"integrity check \(SHA-256 [0-9a-f]{64}, expected "
                                            + sha256(runtime) + r"\)$"),
                     30, "the digest failure's console line")
    print("ok: the console says:", start.out.lines[found[0]], flush=True)
    lib = os.path.join(folder, "runtime", "lib")
    check(not os.path.exists(lib) or files_below(lib) == [], "nothing is extracted")
    check(not os.path.exists(os.path.join(folder, "runtime", "app")), "nothing is started")
    dismiss_box("Setup Error")
    window = wait_window("^Parlomi Setup$")
    check(start.process.poll() is None, "the setup window stays open after the box")
    send_delete_window(window)
    check(start.finish() == 0, "closing the window after the error ends with exit status 0")

    # 4. What another local user could plant: a configuration or a runtime folder that every
    #    user may write (Wine gives every user write access for the Unix "others" bit).
    def writable_conf(folder):
        os.chmod(os.path.join(folder, "parlomi-launcher.conf"), 0o666)

    def writable_runtime(folder):
        os.makedirs(os.path.join(folder, "runtime"))
        os.chmod(os.path.join(folder, "runtime"), 0o777)

    planted = [
        ("conf-writable-by-all", writable_conf,
         r"^Fatal error: The launcher configuration .* can be written by other users .*it is not "
         r"used$"),
        ("runtime-writable-by-all", writable_runtime,
         r"^Fatal error: The download folder .*runtime can be written by other users .*: "
         r"refused$"),
    ]
    for name, plant, refusal in planted:
        folder = os.path.join(ARTIFACTS, name)
        write_settings(folder, server, "/runtime.zip", sha256(runtime))
        plant(folder)
        downloads = server.requests["/runtime.zip"]
        start = Start(folder, launcher)
        wait_window("^Setup Error$")
        wait_for(lambda: start.out.find(refusal), 30, "the refusal's console line")
        check(server.requests["/runtime.zip"] == downloads and
              not os.path.exists(os.path.join(folder, "runtime", "lib")),
              "%s: refused, nothing downloaded" % name)
        dismiss_box("Setup Error")
        send_delete_window(wait_window("^Parlomi Setup$"))
        check(start.finish() == 0, "closing the window ends with exit status 0")

    # (A link planted at runtime\\runtime.zip is not tried here: Wine follows a Unix link for
    # every file operation, deleting or moving its target, so it cannot stand for a Windows
    # link. The Linux test covers the case.)

    # 5. A failing package installation, its manifest in the folder named outside ASCII: the
    #    box, and exactly the installer's last 15 lines, read through its pipe.
    folder = os.path.join(ARTIFACTS, "Dictée ünïcode", "failing install")
    write_settings(folder, server, "/runtime.zip", sha256(runtime))
    failing = package(os.path.join(ARTIFACTS, "launcher-fail.exe"), STAND_IN,
                      manifest_text="fail\n")
    start = Start(folder, failing)
    wait_window("^Setup Error$")
    found = wait_for(lambda: start.out.find(r"^Fatal error: Package install failed"), 60,
                     "the installation's failure")
    index = found[0]
    wait_for(lambda: start.out.count() >= index + 16, 10, "the error's lines")
    with start.out.lock:
        message = start.out.lines[index:index + 16]
    expected = ["Fatal error: Package install failed (Exit code 3):"] + [
        "" if i == 18 else "output line %d" % i for i in range(6, 21)]
    check(message == expected, "the error holds exactly the last 15 trimmed lines: %r" % message)
    dismiss_box("Setup Error")
    send_delete_window(wait_window("^Parlomi Setup$"))
    check(start.finish() == 0, "closing the window ends with exit status 0")

    # 6. The real application.
    if PARLOMI and os.path.exists(PARLOMI):
        real_application(server, runtime)
    else:
        print("SKIP: parlomi.exe is not built yet; the stand-in took its place", flush=True)
    print("PASS", flush=True)


def real_application(server, runtime):
    launcher = package(os.path.join(ARTIFACTS, "launcher-real.exe"), PARLOMI)
    folder = os.path.join(ARTIFACTS, "Dictée ünïcode", "real")
    write_settings(folder, server, "/runtime.zip", sha256(runtime))
    before = set(visible_windows("."))
    # The application must not reach out for a model: its hub is the loopback server, offline.
    start = Start(folder, launcher, env={"HF_HUB_OFFLINE": "1", "HF_ENDPOINT": server.base})
    check(start.finish() == 0, "the launcher with parlomi.exe ends with exit status 0")
    check(not start.has("Dependencies missing or incomplete. Installing..."),
          "parlomi.exe passes its probe on the provisioned runtime (DLLs through PATH, Qt's "
          "plugins through qt.conf)")
    exe = winpath(os.path.join(folder, "runtime", "app", "parlomi.exe"))
    pids = wait_for(lambda: wine_processes(exe), 60, "parlomi.exe's process")
    try:
        def drawn_window():
            # The largest new window (Wine's own tray window is a small one).
            new = [(geometry(w), w) for w in visible_windows(".") if w not in before]
            new = [(g["WIDTH"] * g["HEIGHT"], w) for g, w in new if g["WIDTH"] >= 200]
            for _, w in sorted(new, reverse=True):
                if screenshot(w, "real-application.png")[1] > 1:
                    return w
            return None

        window = wait_for(drawn_window, 90, "a window of parlomi.exe, drawn", poll=0.5)
        print("ok: parlomi.exe shows a window %r" % run("xdotool", "getwindowname", window).strip(),
              flush=True)
        check(wine_processes(exe) != [], "the real runtime\\app\\parlomi.exe runs (pid %s)" % pids)
        run("import", "-window", "root", os.path.join(ARTIFACTS, "real-application-screen.png"))
    finally:
        for pid in wine_processes(exe):
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    main()
