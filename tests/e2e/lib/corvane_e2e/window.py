"""The program started as a user starts it, with its page and its X window at hand."""
import os
import subprocess
import sys

from . import dialogs, pointer, screen
from . import page as pg
from .page import Page
from .program import Program
from .stems import make_stems


def build_folder():
    return os.environ.get("CORVANE_BUILD", os.path.abspath("build/release"))


def corvane_path():
    return os.path.join(build_folder(), "src", "app", "corvane")


def corvane_mix_path():
    return os.path.join(build_folder(), "src", "cli", "corvane-mix")


def render(stems, output, settings=None, options=()):
    """The reference mix: corvane-mix render of `stems` (with a settings file, if given, and
    further `options` such as ("--speed", "0.75"))."""
    command = [corvane_mix_path(), "render", *options, "-o", output]
    if settings:
        command[2:2] = ["--settings", settings]
    subprocess.run([*command, *stems], check=True, capture_output=True)
    return output


class Window:
    """Starts the program; `page` and `window` are there once the page has loaded.
    With `criticals_fail` false, toolkit CRITICAL lines are reported on stderr instead of
    failing: a benchmark measures an executable kept from before a fix (CORVANE_BUILD) too."""

    def __init__(self, args=(), timeout=90.0, criticals_fail=True):
        self.criticals_fail = criticals_fail
        self.program = Program(corvane_path(), args)
        try:
            self.window = screen.window_of(self.program.pid, "Corvane", timeout)
            self.page = Page(self.program.pid, timeout)
            self.page.button("Load Stems", timeout)
            self.program.note_helpers()
        except BaseException:
            self.program.kill()
            raise

    def load_folder(self, folder, timeout=90.0):
        """Presses "Load Stems" and chooses every file of `folder` in the open dialog."""
        self.page.press("Load Stems")
        dialogs.choose_folder_files(self.page.app, folder, timeout=timeout)
        self.assert_no_toolkit_criticals()

    def load_new_stems(self, folder, count=3, seconds=4):
        """Makes `count` stems of `seconds` in `folder` (make_stems), loads them through Load
        Stems and returns their paths in the window's order, that of the track ids."""
        stems = make_stems(folder, count=count, seconds=seconds)
        self.load_folder(folder)
        self.page.wait_text(f"48000 Hz • {count} stems")
        by_name = {os.path.basename(path)[:-4]: path for path in stems}
        return [by_name[strip.name] for strip in self.page.tracks()]

    def focus_on_no_control(self):
        """Presses the heading, so that the keys go to the window's shortcuts."""
        x, y, width, height = pg.extents(pg.find(self.page.document, "heading",
                                                 "Stem-first workflow"))
        pointer.click(x + width / 2, y + height / 2)

    def type_keys(self, *keys):
        """Keys typed into the window, as a user types them (xdotool key names)."""
        dialogs.focus(str(self.window))
        dialogs.xdotool("key", "--clearmodifiers", *keys)

    def export_to(self, path, timeout=90.0):
        """Presses "Export WAV" and saves at `path` through the save dialog."""
        self.page.press("Export WAV")
        dialogs.save_as(self.page.app, path, timeout=timeout)
        self.assert_no_toolkit_criticals()

    def assert_no_toolkit_criticals(self):
        """Fails (or only reports, see the class) when the program has printed a Gtk-CRITICAL
        (or another toolkit CRITICAL) line: a dialog answered, or keys pressed in it, must
        leave none."""
        criticals = self.program.toolkit_criticals()
        if not criticals:
            return
        text = "the program printed toolkit criticals:\n" + "\n".join(criticals)
        if self.criticals_fail:
            raise AssertionError(text)
        print(text, file=sys.stderr)

    def close(self, timeout=60.0):
        """Closes the window as a user does; returns the exit status."""
        self.program.note_helpers()
        screen.request_close(self.window)
        return self.program.wait(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        if self.program.process.poll() is None:
            self.program.kill()
        return False
