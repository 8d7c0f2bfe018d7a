#!/usr/bin/env python3
"""The packaged launcher on a clean Debian 12 system that has no Tk, Tcl, libzip, libcurl or
OpenSSL: only the X client libraries of any desktop (make-minimal-desktop.sh). It runs there in
a chroot, on this test's X display (its socket bound into the system), against a loopback
server: it must show its window, provision the runtime and start the application; and, with an
address that fails, show its error box.

usage: launcher_system_test.py LAUNCHER FAKE_APP ARTIFACTS SYSTEM_FOLDER

PARLOMI_PACKAGED_LAUNCHER names a packaged launcher to check (a release's) and
PARLOMI_RUNTIME_ARCHIVE the runtime archive it is served (the release's, whose application must
then start and run); by default a launcher is packaged here from LAUNCHER with the stand-in
application FAKE_APP, and served a small archive that the stand-in's probe accepts.
"""

import io
import os
import shutil
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.dont_write_bytecode = True
from e2e_support import OutputLines, fail, run, wait_for  # noqa: E402
from launcher_e2e import (Server, check, dismiss_box, pixel, screenshot, send_delete_window,  # noqa: E402
                          sha256, wait_window)
import launcher_e2e  # noqa: E402

LAUNCHER, FAKE_APP, ARTIFACTS, SYSTEM = sys.argv[1:5]
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
INSIDE = "/opt/parlomi-check"  # the launcher's folder inside the system
ABSENT = ["libtk8.6", "libtcl8.6", "libzip4", "libcurl4", "libcurl3-gnutls", "libssl3"]


class Mounts:
    def __init__(self):
        self.points = []

    def bind(self, source, target):
        os.makedirs(target, exist_ok=True)
        subprocess.run(["mount", "--bind", source, target], check=True)
        self.points.append(target)

    def release(self):
        for point in reversed(self.points):
            subprocess.run(["umount", "-l", point])
        self.points = []


def in_system(*command, **kwargs):
    return subprocess.run(["chroot", SYSTEM, "/usr/bin/env", "-i",
                           "PATH=/usr/sbin:/usr/bin:/sbin:/bin", *command], **kwargs)


def start_launcher(folder_inside, server):
    # The application must not reach out for a model: the hub is offline, and loopback.
    env = ["HOME=/root", "DISPLAY=" + os.environ["DISPLAY"], "TMPDIR=/tmp", "HF_HUB_OFFLINE=1",
           "HF_ENDPOINT=" + server.base]
    process = subprocess.Popen(
        ["chroot", SYSTEM, "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", *env,
         folder_inside + "/parlomi-launcher"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return process, OutputLines(process.stdout, "  launcher| ")


def prepare_folder(name, server, runtime_path, digest, launcher):
    folder = os.path.join(SYSTEM, INSIDE.lstrip("/"), name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(launcher, os.path.join(folder, "parlomi-launcher"))
    with open(os.path.join(folder, "parlomi-launcher.conf"), "w") as f:
        f.write("RUNTIME_URL=%s%s\nRUNTIME_SHA256=%s\nPACKAGE_INDEX_URL=%s/packages\n"
                % (server.base, runtime_path, digest, server.base))
    return folder, INSIDE + "/" + name


def main():
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    os.makedirs(ARTIFACTS)
    launcher_e2e.ARTIFACTS = ARTIFACTS
    subprocess.run(["bash", os.path.join(HERE, "make-minimal-desktop.sh"), SYSTEM], check=True)

    installed = in_system("dpkg-query", "-W", "-f", "${Package}\n", capture_output=True,
                          text=True, check=True).stdout.split()
    present = [p for p in ABSENT if p in installed]
    check(not present, "the system has none of %s (present: %s)" % (ABSENT, present))
    check(in_system("sh", "-c", "ls /usr/share/tcltk /usr/lib/x86_64-linux-gnu/libtk* "
                    "/usr/lib/x86_64-linux-gnu/libcurl* /usr/lib/x86_64-linux-gnu/libzip* "
                    "/usr/lib/x86_64-linux-gnu/libssl* 2>/dev/null", capture_output=True,
                    text=True).stdout == "", "no Tcl/Tk scripts or library files either")

    launcher = os.environ.get("PARLOMI_PACKAGED_LAUNCHER")
    real_runtime = os.environ.get("PARLOMI_RUNTIME_ARCHIVE")
    if launcher and not real_runtime:
        fail("PARLOMI_PACKAGED_LAUNCHER needs PARLOMI_RUNTIME_ARCHIVE, the archive it runs on")
    if not launcher:
        launcher = os.path.join(ARTIFACTS, "packaged-launcher")
        assets = os.path.join(ARTIFACTS, "assets")
        shutil.copytree(os.path.join(SOURCE, "assets"), assets)
        run("bash", os.path.join(SOURCE, "scripts", "make-packaged-launcher.sh"), LAUNCHER,
            FAKE_APP, launcher, "--assets", assets)
    print("packaged launcher:", launcher, os.path.getsize(launcher), "bytes", flush=True)

    server = Server()
    # The stand-in's probe passes when fake-package.so is in the runtime.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("fake-package.so", b"\x7fELF not really\n")
        archive.writestr("libdemo.so.1", os.urandom(200000))
    runtime = buffer.getvalue()
    if real_runtime:
        with open(real_runtime, "rb") as f:
            runtime = f.read()
    server.files["/runtime.zip"] = runtime

    mounts = Mounts()
    try:
        mounts.bind("/proc", os.path.join(SYSTEM, "proc"))
        mounts.bind("/dev", os.path.join(SYSTEM, "dev"))
        mounts.bind("/tmp/.X11-unix", os.path.join(SYSTEM, "tmp", ".X11-unix"))

        # 1. Provisioning: the window, the download, the digest, the extraction, the start.
        folder, inside = prepare_folder("good", server, "/runtime.zip", sha256(runtime), launcher)
        gate = threading.Event()
        server.gates["/runtime.zip"] = gate
        process, out = start_launcher(inside, server)
        window = wait_window("^Parlomi Setup$", 30)
        # The title and status are drawn: the top text line has pixels of the title's colour.
        # (The window can be mapped a moment before its widgets are drawn: look again.)
        def title_drawn():
            shot, colors = screenshot(window, "system-setup-window.png")
            count = int(run("convert", shot, "-crop", "500x60+0+0", "-fill", "black", "+opaque",
                            "#00f2ff", "-fill", "white", "-opaque", "#00f2ff", "-format",
                            "%[fx:int(mean*w*h)]", "info:").strip())
            return (shot, colors, count) if count > 50 else None

        shot, colors, title_pixels = wait_for(title_drawn, 20, "the title, drawn", poll=0.3)
        check(colors > 1, "the setup window is drawn (%d colours)" % colors)
        check(pixel(shot, 3, 3) == "1A1A2E", "its background is #1a1a2e")
        check(title_pixels > 50, "the title is drawn in #00f2ff (%d pixels)" % title_pixels)
        gate.set()
        del server.gates["/runtime.zip"]
        try:
            code = process.wait(120)
        except subprocess.TimeoutExpired:
            process.kill()
            fail("the launcher did not end")
        check(code == 0, "the launcher ends with exit status 0")
        check(not out.find(r"^Dependencies missing"), "the application passes its probe")
        if real_runtime:
            app = os.path.realpath(os.path.join(folder, "runtime", "app", "parlomi"))
            pids = wait_for(lambda: launcher_e2e.processes_of(app), 30, "the application")
            try:
                def app_window():
                    for w in launcher_e2e.visible_windows("^Parlomi"):
                        if run("xdotool", "getwindowname", w).strip() != "Parlomi Setup" and \
                                screenshot(w, "system-application.png")[1] > 1:
                            return w
                    return None

                shown = wait_for(app_window, 60, "the application's window, drawn", poll=0.5)
                print("ok: the application shows its window %r" %
                      run("xdotool", "getwindowname", shown).strip(), flush=True)
                time.sleep(2)
                check(all(os.path.exists("/proc/" + p) for p in pids),
                      "the application is still running")
            finally:
                for pid in pids:
                    os.kill(int(pid), 9)
        else:
            started = os.path.join(folder, "runtime", "app", "started.env")
            wait_for(lambda: os.path.exists(started), 20, "the application's start")
            check(os.path.exists(os.path.join(folder, "runtime", "lib", "libdemo.so.1")),
                  "the runtime was downloaded and extracted")

        # 2. A failing download: the error box.
        folder, inside = prepare_folder("failing", server, "/missing.zip", sha256(runtime),
                                        launcher)
        process, out = start_launcher(inside, server)
        dismiss_box("Setup Error")
        wait_for(lambda: out.find(r"^Fatal error: Download of .*missing.zip failed"), 20,
                 "the failure's console line")
        send_delete_window(wait_window("^Parlomi Setup$"))
        check(process.wait(30) == 0, "closing the window ends with exit status 0")
    finally:
        mounts.release()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
