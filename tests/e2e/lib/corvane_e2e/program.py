"""The program under test as its own process, with its output captured and its helper
processes (WebKit's web and network processes) tracked until they are gone."""
import os
import signal
import subprocess
import tempfile

from .waiting import wait_for


def descendants(pid):
    """The pids of every living process below `pid`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            parents.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    found, stack = [], [pid]
    while stack:
        for child in parents.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


class Program:
    """Starts `executable` with `args`; standard output and error go to files."""

    def __init__(self, executable, args=(), env=None):
        self.folder = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.stdout_path = os.path.join(self.folder, "stdout")
        self.stderr_path = os.path.join(self.folder, "stderr")
        environment = dict(os.environ if env is None else env)
        # GTK's and WebKit's accessibility bridges: the page is driven through them.
        environment.setdefault("GTK_A11Y", "atspi")
        environment.pop("NO_AT_BRIDGE", None)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([executable, *args], stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, env=environment)
        self.pid = self.process.pid
        self.helpers = set()

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def toolkit_criticals(self):
        """The GLib/GTK warnings of the kind CRITICAL the program has printed so far: each
        is a toolkit call made in a state it does not accept."""
        return [line for line in self.stderr().decode(errors="replace").splitlines()
                if "-CRITICAL **" in line]

    def note_helpers(self):
        """Remembers the processes the program has started so far (and returns them)."""
        self.helpers.update(descendants(self.pid))
        return sorted(self.helpers)

    def wait(self, timeout=60.0):
        """The exit status; fails when the program is still running after `timeout`."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program (pid {self.pid}) is still running after "
                                 f"{timeout:.0f} s; stderr:\n{self.stderr().decode(errors='replace')}")

    def leftover_helpers(self, timeout=15.0):
        """Helpers still alive `timeout` seconds after the program ended (should be none)."""
        try:
            wait_for(lambda: not any(alive(p) for p in self.helpers), timeout,
                     "the program's helper processes to end")
        except AssertionError:
            pass
        return [(p, command_name(p)) for p in sorted(self.helpers) if alive(p)]

    def kill(self):
        """Ends the program and its helpers (by their pids) after a failed test."""
        pids = descendants(self.pid) if self.process.poll() is None else []
        # A remembered helper whose pid now names another program is left alone.
        pids += [p for p in self.helpers if command_name(p).startswith("WebKit")]
        for pid in [self.pid, *pids]:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
