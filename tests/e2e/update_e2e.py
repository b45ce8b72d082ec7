#!/usr/bin/python3
"""The whole program updating itself, as a user sees it.

Two real builds of the executable, 0.0.5 and 0.0.6, both pointed at an update server on a
loopback address that this test runs. Version 0.0.5 is copied into a fresh folder and
started under the test's display and session bus; the window is read and driven through
the accessibility tree.

  installed by patch   the first check installs 0.0.6 by the bsdiff patch between the two
                       builds; the footer offers "Restart to apply update"; pressing it
                       starts 0.0.6 from the same folder with the same arguments, the old
                       process ends with status 0, and the new window shows v0.0.6
  corrupt patch        the whole gzip download is installed instead
  wrong digest         nothing is installed, the footer shows the failure, and the old
                       executable still starts
  unwritable folder    nothing is installed; the footer shows "Update 0.0.6 available"

Usage: update_e2e.py [--build-dir DIR]. Run under a display and a session bus (it re-runs
itself under xvfb-run and dbus-run-session when there is no display).
"""
import argparse
import base64
import gzip
import hashlib
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi  # Debian's python3-pyatspi

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A loopback address of its own and a fixed port: the address is built into the
# executables, so it cannot be chosen when the test runs.
HOST, PORT = "127.61.14.2", 8057
BASE_URL = f"http://{HOST}:{PORT}/stable/"
OLD, NEW = "0.0.5", "0.0.6"
ARGUMENTS = ["--v", "-version"]  # no meaning to the program; they must survive the restart
TIMEOUT = 90  # seconds for anything the program does; generous for a loaded machine


def log(message):
    print(f"update-e2e: {message}", flush=True)


def wait_for(what, predicate, timeout=TIMEOUT, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


# --- the two builds -------------------------------------------------------------------

def build_versions(build_dir, out_dir):
    """Builds the executable at both versions in one build folder, so the second build
    recompiles only the files that carry the version."""
    paths = {}
    for version in (NEW, OLD):
        log(f"building corvane {version} against {BASE_URL}")
        subprocess.run(["cmake", "--preset", "release", "-B", build_dir, "-DCORVANE_BENCH=OFF",
                        f"-DCORVANE_APP_VERSION={version}",
                        f"-DCORVANE_UPDATE_BASE_URL={BASE_URL}"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build_dir, "--target", "corvane", "-j",
                        str(os.cpu_count() or 2)], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        paths[version] = os.path.join(out_dir, f"corvane-{version}")
        shutil.copy2(os.path.join(build_dir, "src", "app", "corvane"), paths[version])
        printed = subprocess.run([paths[version], "--version"], capture_output=True, text=True,
                                 check=True).stdout
        assert printed == version, f"the {version} build says {printed!r}"
    return paths


# --- the update server ----------------------------------------------------------------

class UpdateServer:
    def __init__(self):
        self.routes = {}
        self.requests = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with server.lock:
                    server.requests.append(self.path)
                    body = server.routes.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.httpd = http.server.ThreadingHTTPServer((HOST, PORT), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, document_bytes, patch, full):
        digest = base64.b64encode(hashlib.sha256(document_bytes).digest()).decode()
        with self.lock:
            self.requests.clear()
            self.routes = {
                "/stable/corvane/linux-amd64.json":
                    ('{"Version": "%s", "Sha256": "%s"}' % (NEW, digest)).encode(),
                f"/stable/corvane/{OLD}/{NEW}/linux-amd64": patch,
                f"/stable/corvane/{NEW}/linux-amd64.gz": full,
            }

    def asked(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# --- the window through the accessibility tree ----------------------------------------


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def nodes(root, depth=0):
    if root is None or depth > 60:
        return
    yield root
    try:
        count = root.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = root.getChildAtIndex(i)
        except Exception:
            continue
        yield from nodes(child, depth + 1)


def texts(app):
    """Every accessible name and text in the window, as shown (the footer's version is
    shown in capitals; comparisons ignore case)."""
    found = []
    for node in nodes(app):
        try:
            if node.name:
                found.append(node.name)
            text = node.queryText()
            found.append(text.getText(0, -1).replace("\ufffc", " "))
        except Exception:
            continue
    return found


def shows(pid, phrase):
    app = application(pid)
    if app is None:
        return False
    return any(phrase.lower() in text.lower() for text in texts(app))


def button(pid, name):
    app = application(pid)
    for node in nodes(app):
        try:
            if node.getRoleName() == "push button" and node.name == name:
                return node
        except Exception:
            continue
    return None


# --- processes --------------------------------------------------------------------------

def running_from(path, arguments):
    """The pids of processes whose executable is `path` and whose arguments after the
    first are `arguments`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().split(b"\0")[:-1]
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if exe == path and state != "Z" and [a.decode() for a in cmdline[1:]] == arguments:
            pids.append(int(entry))
    return pids


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def stop(pid):
    """Ends a program this test started (directly or through a restart) by its pid."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    wait_for(f"process {pid} to end", lambda: ended(pid), timeout=30)


class Program:
    """One run of the executable in `folder`, started as a user starts it."""

    def __init__(self, folder, name="corvane"):
        self.path = os.path.join(folder, name)
        self.stderr = tempfile.TemporaryFile()
        env = dict(os.environ, GTK_A11Y="atspi", NO_AT_BRIDGE="0")
        self.process = subprocess.Popen([self.path] + ARGUMENTS, cwd=folder, env=env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def window_shows(self, phrase, pid=None):
        pid = pid or self.process.pid

        def seen():
            if pid == self.process.pid and self.process.poll() is not None:
                raise AssertionError(f"the program ended with {self.process.returncode}: "
                                     f"{self.log()}")
            return shows(pid, phrase)

        wait_for(f"{phrase!r} in the window of {pid}", seen)

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            stop(self.process.pid)
            self.process.wait(timeout=30)


# --- the cases ------------------------------------------------------------------------

def fresh_folder(builds, work):
    folder = tempfile.mkdtemp(prefix="corvane-update-", dir=work)
    os.chmod(folder, 0o755)
    shutil.copy2(builds[OLD], os.path.join(folder, "corvane"))
    return folder


def read(path):
    with open(path, "rb") as f:
        return f.read()


def case_installed_by_patch(builds, server, release, work):
    folder = fresh_folder(builds, work)
    server.publish(release["new"], release["patch"], release["full"])
    program = Program(folder)
    try:
        program.window_shows("Restart to apply update")
        assert read(os.path.join(folder, "corvane")) == release["new"]
        asked = server.asked()
        assert f"/stable/corvane/{OLD}/{NEW}/linux-amd64" in asked, asked
        assert f"/stable/corvane/{NEW}/linux-amd64.gz" not in asked, asked
        assert sorted(os.listdir(folder)) == [".mendrel-selfupdate", "corvane"], os.listdir(folder)

        button(program.process.pid, "Restart to apply update").queryAction().doAction(0)
        assert program.process.wait(timeout=TIMEOUT) == 0, "the old process did not end with 0"
        new_pids = wait_for("0.0.6 running from the same folder",
                            lambda: running_from(os.path.join(folder, "corvane"), ARGUMENTS))
        assert len(new_pids) == 1, new_pids
        try:
            program.window_shows("v" + NEW, pid=new_pids[0])
            assert not shows(new_pids[0], "Restart to apply update")
        finally:
            stop(new_pids[0])
    finally:
        program.close()


def case_corrupt_patch(builds, server, release, work):
    folder = fresh_folder(builds, work)
    server.publish(release["new"], b"BSDIFF40 and then nothing that makes sense", release["full"])
    program = Program(folder)
    try:
        program.window_shows("Restart to apply update")
        assert read(os.path.join(folder, "corvane")) == release["new"]
        assert f"/stable/corvane/{NEW}/linux-amd64.gz" in server.asked()
    finally:
        program.close()


def case_wrong_digest(builds, server, release, work):
    folder = fresh_folder(builds, work)
    server.publish(b"some other executable", release["patch"], release["full"])
    program = Program(folder)
    try:
        program.window_shows("new file hash mismatch after patch")
        program.window_shows(f"Update {NEW} available")
        assert read(os.path.join(folder, "corvane")) == read(builds[OLD])
        assert not [n for n in os.listdir(folder) if n.startswith(".corvane.")], os.listdir(folder)
    finally:
        program.close()
    # The old executable still starts, and still is 0.0.5.
    again = Program(folder)
    try:
        again.window_shows("v" + OLD)
    finally:
        again.close()


def case_unwritable_folder(builds, server, release, work):
    folder = fresh_folder(builds, work)
    server.publish(release["new"], release["patch"], release["full"])
    # Root writes everywhere; a read-only mount of the folder over itself stops even root.
    subprocess.run(["mount", "--bind", folder, folder], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,ro,bind", folder], check=True)
        program = Program(folder)
        try:
            program.window_shows(f"Update {NEW} available")
            assert not button(program.process.pid, "Restart to apply update")
            assert server.asked() == ["/stable/corvane/linux-amd64.json"], server.asked()
            assert "mendrel: automatic updates disabled: executable location is not writable" \
                in program.log(), program.log()
        finally:
            program.close()
        assert os.listdir(folder) == ["corvane"], os.listdir(folder)
    finally:
        subprocess.run(["umount", folder], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "e2e-update"))
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1280x24",
                               "dbus-run-session", "--", sys.executable] + sys.argv)

    work = tempfile.mkdtemp(prefix="corvane-update-e2e-")
    server = None
    try:
        builds = build_versions(args.build_dir, work)
        new = read(builds[NEW])
        patch_path = os.path.join(work, "patch")
        subprocess.run(["bsdiff", builds[OLD], builds[NEW], patch_path], check=True)
        release = {"new": new, "patch": read(patch_path), "full": gzip.compress(new, 9)}
        log(f"patch {len(release['patch'])} bytes, full download {len(release['full'])} bytes")
        server = UpdateServer()
        for case in (case_installed_by_patch, case_corrupt_patch, case_wrong_digest,
                     case_unwritable_folder):
            log(case.__name__[5:].replace("_", " "))
            case(builds, server, release, work)
        log("all cases passed")
    finally:
        if server:
            server.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
