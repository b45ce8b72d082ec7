"""The program updating itself, as a user sees it.

Two real builds of the executable, 0.0.5 and 0.0.6, both pointed at an update server on a
loopback address that this test runs (one extra build folder, build/e2e-update, built
once per version; the second build recompiles only the files that carry the version).
Version 0.0.5 is copied into a fresh folder and started there; its window is read and
driven through the accessibility tree.

- The first check installs 0.0.6 by the bsdiff patch between the two builds; the footer
  offers "Restart to apply update"; pressing it starts 0.0.6 from the same folder with
  the same arguments, the old process ends with status 0, and the new window shows v0.0.6.
- A corrupt patch: the whole gzip download is installed instead.
- A wrong digest: nothing is installed, the footer shows the failure, and the old
  executable still starts.
- A folder the program cannot write: nothing is installed; the footer shows
  "Update 0.0.6 available".
"""
import base64
import contextlib
import fcntl
import gzip
import hashlib
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from corvane_e2e import program as proc
from corvane_e2e import screen
from corvane_e2e.page import Page, find_all, press, text, walk
from corvane_e2e.program import Program
from corvane_e2e.waiting import wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A loopback address of the test's own and a fixed port: the address is built into the
# executables, so it cannot be chosen when the test runs.
HOST, PORT = "127.61.14.2", 8057
BASE_URL = f"http://{HOST}:{PORT}/stable/"
OLD, NEW = "0.0.5", "0.0.6"
# Options the program gives no meaning; they must survive the restart unchanged.
ARGUMENTS = ["--v", "-version"]
RESTART = "Restart to apply update"
DOCUMENT = "/stable/corvane/linux-amd64.json"
PATCH = f"/stable/corvane/{OLD}/{NEW}/linux-amd64"
FULL = f"/stable/corvane/{NEW}/linux-amd64.gz"


def read(path):
    with open(path, "rb") as f:
        return f.read()


@contextlib.contextmanager
def build_lock():
    """Holds the suite's build lock, when the suite runs this beside its other builds:
    builds share the page's output folder, and two at once only fight over the cores."""
    path = os.environ.get("CORVANE_BUILD_LOCK")
    if not path:
        yield
        return
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def build_versions(build_dir, out_dir):
    """The executable of each version, built against the test's update server. The
    folder sits beside the release build, at the same depth, so the compiler cache serves
    the first version the release build's objects; the second is built on the first one's
    objects, and only the files that carry the version are compiled again."""
    paths = {}
    for version in (NEW, OLD):
        with build_lock():
            subprocess.run(["cmake", "--preset", "release", "-B", build_dir, "-DCORVANE_BENCH=OFF",
                            f"-DCORVANE_APP_VERSION={version}",
                            f"-DCORVANE_UPDATE_BASE_URL={BASE_URL}"],
                           cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", build_dir, "--target", "corvane", "-j",
                            str(os.cpu_count() or 2)], cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL)
        paths[version] = os.path.join(out_dir, f"corvane-{version}")
        shutil.copy2(os.path.join(build_dir, "src", "app", "corvane"), paths[version])
        printed = subprocess.run([paths[version], "--version"], capture_output=True,
                                 check=True).stdout
        assert printed == version.encode(), f"the {version} build says {printed!r}"
    return paths


class UpdateServer:
    """Serves one release under the base URL and notes every path asked for."""

    def __init__(self):
        self.routes, self.requests = {}, []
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
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def publish(self, digest_of, patch, full):
        """Version 0.0.6 with the digest of `digest_of`, the patch and the full download."""
        digest = base64.b64encode(hashlib.sha256(digest_of).digest()).decode()
        with self.lock:
            self.requests.clear()
            self.routes = {DOCUMENT: ('{"Version": "%s", "Sha256": "%s"}' % (NEW, digest)).encode(),
                           PATCH: patch, FULL: full}

    def asked(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def page_texts(page):
    """Every text of the page as it is shown (the footer's version is set in capitals)."""
    found = []
    for node in walk(page.document):
        try:
            found.append((text(node) or "").replace("\ufffc", " "))
            found.append(node.name or "")
        except Exception:
            continue
    return found


def wait_shown(page, phrase, program=None, timeout=120.0):
    def seen():
        if program is not None and program.process.poll() is not None:
            raise AssertionError(f"the program ended with {program.process.returncode}: "
                                 f"{program.stderr().decode(errors='replace')}")
        return any(phrase.lower() in t.lower() for t in page_texts(page))
    try:
        wait_for(seen, timeout, f"{phrase!r} in the window")
    except AssertionError as error:
        said = program.stderr().decode(errors="replace")[-2000:] if program is not None else ""
        raise AssertionError(f"{error}; the page shows {[t for t in page_texts(page) if t]!r}"
                             f"; the program said: {said!r}")


def restart_buttons(page):
    """The restart buttons; their accessible names are shown in capitals, as set by the
    style sheet."""
    return [node for node in find_all(page.document, "push button")
            if (node.name or "").lower() == RESTART.lower()]


def running_from(path):
    """Living processes whose executable is `path`, with their arguments after the first."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                arguments = [a.decode() for a in f.read().split(b"\0")[1:-1]]
        except OSError:
            continue
        if exe == path and proc.alive(int(entry)):
            found.append((int(entry), arguments))
    return found


def close_window(pid, timeout=60.0):
    """Closes the window of `pid` as a user does and waits for the process to end."""
    screen.request_close(screen.window_of(pid, "Corvane", timeout))
    wait_for(lambda: not proc.alive(pid), timeout, f"process {pid} to end")


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvane-update-e2e-")
        build_dir = os.environ.get("CORVANE_UPDATE_BUILD", os.path.join(ROOT, "build", "e2e-update"))
        cls.builds = build_versions(build_dir, cls.work)
        cls.new = read(cls.builds[NEW])
        patch = os.path.join(cls.work, "patch")
        subprocess.run(["bsdiff", cls.builds[OLD], cls.builds[NEW], patch], check=True)
        cls.patch = read(patch)
        cls.full = gzip.compress(cls.new, 9)
        cls.server = UpdateServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="installed-", dir=self.work)
        os.chmod(self.folder, 0o755)
        self.executable = os.path.join(self.folder, "corvane")
        shutil.copy2(self.builds[OLD], self.executable)
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            if program.process.poll() is None:
                program.kill()

    def start(self):
        program = Program(self.executable, ARGUMENTS)
        self.programs.append(program)
        return program, Page(program.pid, 120)

    def test_installed_by_patch_then_restarted_into_the_new_version(self):
        self.server.publish(self.new, self.patch, self.full)
        old, page = self.start()
        wait_shown(page, RESTART, old)
        self.assertEqual(read(self.executable), self.new)
        self.assertIn(PATCH, self.server.asked())
        self.assertNotIn(FULL, self.server.asked())
        self.assertEqual(sorted(os.listdir(self.folder)), [".mendrel-selfupdate", "corvane"])

        old.note_helpers()
        press(restart_buttons(page)[0])
        self.assertEqual(old.wait(120), 0)
        restarted = wait_for(lambda: running_from(self.executable), 120,
                             "the new version running from the same folder")
        self.assertEqual(len(restarted), 1, restarted)
        pid, arguments = restarted[0]
        self.assertEqual(arguments, ARGUMENTS)
        try:
            new_page = Page(pid, 120)
            wait_shown(new_page, "v" + NEW)
            self.assertFalse(restart_buttons(new_page))
        finally:
            close_window(pid)
        self.assertEqual(old.leftover_helpers(), [])

    def test_corrupt_patch_falls_back_to_the_whole_download(self):
        self.server.publish(self.new, b"BSDIFF40 and nothing sensible after it", self.full)
        program, page = self.start()
        wait_shown(page, RESTART, program)
        self.assertEqual(read(self.executable), self.new)
        self.assertEqual([p for p in self.server.asked() if p != DOCUMENT], [PATCH, FULL])
        screen.request_close(screen.window_of(program.pid))
        self.assertEqual(program.wait(60), 0)

    def test_wrong_digest_installs_nothing_and_says_so(self):
        self.server.publish(b"some other executable", self.patch, self.full)
        program, page = self.start()
        wait_shown(page, "new file hash mismatch after patch", program)
        wait_shown(page, f"Update {NEW} available", program)
        self.assertFalse(restart_buttons(page))
        self.assertEqual(read(self.executable), read(self.builds[OLD]))
        self.assertEqual(sorted(os.listdir(self.folder)), [".mendrel-selfupdate", "corvane"])
        self.assertIn("mendrel: automatic update to 0.0.6 failed: new file hash mismatch after patch",
                      program.stderr().decode())
        screen.request_close(screen.window_of(program.pid))
        self.assertEqual(program.wait(60), 0)
        # The old executable still starts, and still is 0.0.5.
        again, page = self.start()
        wait_shown(page, "v" + OLD, again)
        screen.request_close(screen.window_of(again.pid))
        self.assertEqual(again.wait(60), 0)

    @unittest.skipUnless(os.geteuid() == 0, "a read-only mount needs root")
    def test_unwritable_folder_installs_nothing_and_offers_the_update(self):
        self.server.publish(self.new, self.patch, self.full)
        # Root writes everywhere; the folder mounted read-only over itself stops even root.
        subprocess.run(["mount", "--bind", self.folder, self.folder], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,ro,bind", self.folder], check=True)
            program, page = self.start()
            wait_shown(page, f"Update {NEW} available", program)
            self.assertFalse(restart_buttons(page))
            self.assertEqual(self.server.asked(), [DOCUMENT])
            self.assertIn("mendrel: automatic updates disabled: executable location is not "
                          f"writable ({self.folder})", program.stderr().decode())
            screen.request_close(screen.window_of(program.pid))
            self.assertEqual(program.wait(60), 0)
        finally:
            # Nothing may run from the folder when it is unmounted.
            for program in self.programs:
                if program.process.poll() is None:
                    program.kill()
            subprocess.run(["umount", self.folder], check=True)
        self.assertEqual(os.listdir(self.folder), ["corvane"])
        self.assertEqual(read(self.executable), read(self.builds[OLD]))


if __name__ == "__main__":
    unittest.main()
