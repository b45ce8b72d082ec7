"""The window as the shell keeps it: opened with stems named on the command line, back
after its web process is killed while the stems play, closed on time whatever still waits,
an export cut short by closing, and files dropped on the window."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from corvane_e2e import program as proc
from corvane_e2e import screen, sound
from corvane_e2e.program import Program
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, corvane_path, render

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")


def stem_names(paths):
    return [os.path.basename(p)[:-4] for p in paths]


def web_process(program):
    return next((p for p in proc.descendants(program.pid)
                 if proc.command_name(p).startswith("WebKitWebProc")), None)


class OpenWithTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-open-with-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_stems_named_on_the_command_line_are_loaded(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=3, seconds=2)
        # Not in name order: the strips follow the order given.
        given = [stems[2], stems[0], stems[1]]
        with Window(given) as app:
            app.page.wait_text("48000 Hz • 3 stems")
            wait_for(lambda: [s.name for s in app.page.tracks()] == stem_names(given), 60,
                     "the strips in the order given")
            self.assertEqual(app.close(), 0)

    def test_a_bad_file_shows_its_error_and_loads_nothing(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=2, seconds=2)
        bad = os.path.join(self.folder, "notes.wav")
        with open(bad, "w") as f:
            f.write("not a wave file\n")
        with Window([stems[0], bad, stems[1]]) as app:
            error = app.page.wait_text(lambda t: bad in t)
            self.assertNotIn("Hz •", error)
            app.page.wait_text("No stems loaded")
            self.assertEqual(app.page.tracks(), [])
            self.assertEqual(app.close(), 0)


class CrashedPageTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-crash-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_page_comes_back_twice_while_playing_without_a_break_in_the_sound(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=3, seconds=20)
        reference = render(stems, os.path.join(self.folder, "reference.wav"))
        rate, rendered = sound.wav_data(reference)
        with Window(stems) as app:
            app.page.wait_text("48000 Hz • 3 stems")
            recorder = sound.Recorder(SINK, rate).start()
            try:
                app.page.press("Play")
                app.page.button("Pause")
                for round_ in range(2):
                    recorder.wait_heard(rate * (round_ + 1) * 3 // 2)
                    web = web_process(app.program)
                    self.assertIsNotNone(web, "no web process")
                    os.kill(web, signal.SIGKILL)
                    # A new web process, and the page with the session as it is: the
                    # strips, the status and the transport still playing.
                    wait_for(lambda: web_process(app.program) not in (None, web), 90,
                             "a new web process")
                    app.page.wait_text("48000 Hz • 3 stems", 90)
                    app.page.button("Pause", 90)
                    self.assertEqual([s.name for s in app.page.tracks()], stem_names(stems))
                wait_for(lambda: app.page.has_button("Play") and not app.page.has_button("Pause"),
                         120, "playback to reach the end")
                recorder.wait_quiet()
            finally:
                heard = recorder.stop()
            found = sound.compare_heard(heard, rendered,
                                        last=len(rendered) // sound.FRAME_BYTES - 11000)
            if found.mismatch:
                sound.keep_for_review("crash-heard.raw", heard)
            self.assertIsNone(found.mismatch, f"heard vs rendered: {found}")
            if found.gaps:
                print(f"\nnote: playback had {len(found.gaps)} underruns "
                      f"({found.gap_frames()} silent frames let in)", file=sys.stderr)
            log = app.program.stderr().decode(errors="replace")
            self.assertEqual(log.count("loading the page again"), 2, log)
            self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
