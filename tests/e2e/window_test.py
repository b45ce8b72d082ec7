"""The real executable as a user starts it: the version option, the window's title, size
and background, loading three stems through the real open dialog, playing them into the
null sink, exporting through the real save dialog, and closing."""
import os
import signal
import subprocess
import unittest

from corvane_e2e import program as proc
from corvane_e2e import screen, sound
from corvane_e2e.journey import ScratchFolderTest, load_stems
from corvane_e2e.program import Program
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, corvane_path, render

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")
BACKGROUND = (18, 22, 30)


class VersionOptionTest(unittest.TestCase):
    def test_version_option_prints_the_version_and_opens_no_window(self):
        # No display at all: the option must be answered before anything needs one.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for args in (["--version"], ["-v"], ["--x", "file.wav", "-v"], ["-version", "--version"]):
            with self.subTest(args=args):
                done = subprocess.run([corvane_path(), *args], capture_output=True, env=env,
                                      timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, b"0.0.5")
                self.assertEqual(done.stderr, b"")

    def test_without_a_display_the_run_fails_with_one_clear_line(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([corvane_path()], capture_output=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 1)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertRegex(lines[0], r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*display")


class WindowTest(unittest.TestCase):
    def test_look_alike_options_start_the_window(self):
        for args in (["-version"], ["--v"]):
            with self.subTest(args=args), Window(args) as app:
                self.assertEqual(app.program.stdout(), b"")
                self.assertEqual(app.close(), 0)

    def test_title_size_and_background_until_the_page_paints(self):
        # The web process is held (SIGSTOP) as soon as it exists, so the window shows what
        # it shows before the page paints for as long as the test looks.
        for attempt in range(3):
            program = Program(corvane_path())
            try:
                web = wait_for(lambda: next((p for p in proc.descendants(program.pid)
                                             if proc.command_name(p).startswith("WebKitWebProc")),
                                            None), 90, "the web process", interval=0.001)
                os.kill(web, signal.SIGSTOP)
                window = screen.window_of(program.pid, "Corvane", 90)
                self.assertEqual(screen.geometry(window), (1570, 1200))
                # Black until the window is first drawn.
                centre = wait_for(lambda: (lambda c: c if c != (0, 0, 0) else None)(
                    screen.pixel(window, 785, 600)), 30, "the window to be drawn")
                painted_early = centre != BACKGROUND and max(centre) < 80
                if not painted_early:
                    for x, y in ((785, 600), (5, 5), (1564, 1194), (400, 900)):
                        self.assertEqual(screen.pixel(window, x, y), BACKGROUND,
                                         f"at {x},{y} before the page paints")
                os.kill(web, signal.SIGCONT)
                # Then the page paints over it.
                wait_for(lambda: screen.pixel(window, 785, 600) != BACKGROUND, 90,
                         "the page to paint")
                program.note_helpers()
                screen.request_close(window)
                self.assertEqual(program.wait(60), 0)
                if not painted_early:
                    return
            finally:
                if program.process.poll() is None:
                    program.kill()
        self.fail("the page painted before its web process could be held, three times")


class JourneyTest(ScratchFolderTest):
    folder_prefix = "corvane-journey-"

    def test_load_play_export_and_close(self):
        stems_folder = os.path.join(self.folder, "stems")
        stems = make_stems(stems_folder, count=3, seconds=4)
        with Window() as app:
            app.page.wait_text("No stems loaded")
            # The reference mixes the stems in the order the dialog gave them (the ids).
            order, by_name = load_stems(app, stems_folder, stems)
            self.assertEqual(sorted(order), sorted(by_name))
            reference = render([by_name[n] for n in order],
                               os.path.join(self.folder, "reference.wav"))
            rate, rendered = sound.wav_data(reference)
            self.assertEqual(rate, 48000)

            recorder = sound.Recorder(SINK, 48000).start()
            try:
                app.page.press("Play")
                app.page.button("Pause")
                # The end of the song: the transport stops by itself and Play returns.
                wait_for(lambda: app.page.has_button("Play") and not app.page.has_button("Pause"),
                         120, "playback to reach the end")
                recorder.wait_quiet()
            finally:
                heard = recorder.stop()
            found = sound.compare_whole_song(heard, rendered, "journey")
            self.assertIsNone(found.mismatch, f"heard vs rendered: {found}")

            exported = os.path.join(self.folder, "out", "mix.wav")
            os.mkdir(os.path.dirname(exported))
            app.export_to(exported)
            app.page.wait_text(f"Exported mix to {exported}")
            with open(exported, "rb") as f, open(reference, "rb") as g:
                self.assertTrue(f.read() == g.read(), "the exported file differs from the render")

            helpers = app.program.note_helpers()
            self.assertTrue(any(proc.command_name(p).startswith("WebKit") for p in helpers))
            self.assertEqual(app.close(), 0)
            self.assertEqual(app.program.leftover_helpers(), [])
            self.assertEqual(app.program.stdout(), b"")


if __name__ == "__main__":
    unittest.main()
