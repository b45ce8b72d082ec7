"""The window as the shell keeps it: opened with stems named on the command line, its file
dialogs answered from the keyboard, back after its web process is killed while the stems
play, closed on time whatever still waits, an export cut short by closing, and files
dropped on the window."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from corvane_e2e import program as proc
from corvane_e2e import dialogs, pointer, screen, sound
from corvane_e2e import page as pg
from corvane_e2e.page import Page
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


def crawl_until_gone(pid, seconds):
    """Lets process `pid` run only 10 ms in every 210 for `seconds`, or until it ends."""
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            os.kill(pid, signal.SIGSTOP)
            time.sleep(0.2)
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.01)
    except ProcessLookupError:
        pass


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
            # As Load Stems shows a failure.
            self.assertTrue(error.startswith("Error: "), error)
            app.page.wait_text("No stems loaded")
            self.assertEqual(app.page.tracks(), [])
            self.assertEqual(app.close(), 0)


class DialogKeysTest(unittest.TestCase):
    """The file dialogs driven with the keys a user presses in them (Ctrl+L, Ctrl+A with a
    folder among the files, Return in the name field, Escape): GTK's dialog may give the
    focus to a field it has not yet shown, and a key released there printed Gtk-CRITICAL
    lines."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-dialog-keys-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_dialogs_answered_from_the_keyboard_print_no_toolkit_criticals(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=3, seconds=2)
        mixed = os.path.join(self.folder, "mixed")
        make_stems(mixed, count=1, seconds=2)
        os.mkdir(os.path.join(mixed, "older takes"))
        exported = os.path.join(self.folder, "mix.wav")
        with Window() as app:
            app.page.wait_text("No stems loaded")
            # A folder selected with the files, then the dialog cancelled: nothing loads.
            app.page.press("Load Stems")
            dialogs.select_folder_entries(app.page.app, mixed)
            dialogs.cancel("Load WAV stems")
            wait_for(lambda: not pg.find_all(app.page.app, "file chooser", showing=True), 60,
                     "the cancelled dialog to close")
            app.page.button("Load Stems")
            self.assertEqual(app.page.tracks(), [])
            app.load_folder(os.path.dirname(stems[0]))
            app.page.wait_text("48000 Hz • 3 stems")
            app.page.press("Export WAV")
            dialogs.save_with_return(app.page.app, exported,
                                     "Choose where to save the rendered mix")
            app.page.wait_text(lambda t: exported in t)
            self.assertTrue(os.path.getsize(exported) > 44)
            self.assertEqual(app.close(), 0)
            self.assertEqual(app.program.toolkit_criticals(), [])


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
                                        last=len(rendered) // sound.FRAME_BYTES - sound.UNHEARD_END_FRAMES)
            if found.mismatch:
                sound.keep_for_review("crash-heard.raw", heard)
            self.assertIsNone(found.mismatch, f"heard vs rendered: {found}")
            if found.gaps:
                print(f"\nnote: playback had {len(found.gaps)} underruns "
                      f"({found.gap_frames()} silent frames let in)", file=sys.stderr)
            log = app.program.stderr().decode(errors="replace")
            self.assertEqual(log.count("loading the page again"), 2, log)
            self.assertEqual(app.close(), 0)


    def test_the_third_ending_within_a_minute_shows_a_message_instead_of_the_page(self):
        with Window() as app:
            app.page.wait_text("No stems loaded")
            for ending in range(1, 4):
                web = web_process(app.program)
                self.assertIsNotNone(web, f"no web process before ending {ending}")
                os.kill(web, signal.SIGKILL)
                if ending < 3:
                    wait_for(lambda: web_process(app.program) not in (None, web), 90,
                             "a new web process")
                    app.page.wait_text("No stems loaded", 90)
            # The window itself says what happened, in a native label the page cannot hide.
            message = pg.find(app.page.app, "label",
                              "The window's page stopped working again and again. Close "
                              "Corvane and start it once more.", 90, showing=True)
            self.assertTrue(message.getState().contains(pg.pyatspi.STATE_VISIBLE))
            log = app.program.stderr().decode(errors="replace")
            self.assertEqual(log.count("loading the page again"), 2, log)
            self.assertIn("3 times within a minute; the window shows a message", log)
            # The program still closes as always.
            self.assertEqual(app.close(), 0)


class DropTest(unittest.TestCase):
    """Files dragged from another program with the real pointer onto the window."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-drop-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def drop(self, app, paths):
        source = subprocess.Popen(["/usr/bin/python3", "-m", "corvane_e2e.drag_source",
                                   "1700", "100", *paths])
        self.addCleanup(lambda: (source.terminate(), source.wait(10)))
        window = screen.window_of(source.pid, "Corvane drag source", 60)
        x, y, _, _ = screen.placement(window)
        # A few steps over the target, so the toolkit sees the drag arrive before the drop.
        pointer.press(x + 80, y + 50)
        for i in range(1, 13):
            pointer.move(x + 80 + (785 - x - 80) * i / 12, y + 50 + (600 - y - 50) * i / 12)
            time.sleep(0.05)
        pointer.move(790, 605)
        time.sleep(0.3)
        pointer.release()
        source.wait(60)

    def test_three_stems_dropped_load_and_a_text_file_is_refused(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=3, seconds=2)
        notes = os.path.join(self.folder, "notes.txt")
        with open(notes, "w") as f:
            f.write("bass louder\n")
        with Window() as app:
            app.page.wait_text("No stems loaded")
            self.drop(app, stems)
            app.page.wait_text("48000 Hz • 3 stems", 90)
            self.assertEqual([s.name for s in app.page.tracks()], stem_names(stems))
            # Anything but WAV stems: a message, the stems stay, and the view stays on the
            # page (a file opened as a page would take the transport away).
            self.drop(app, [notes])
            refused = app.page.wait_text(lambda t: notes in t and "WAV" in t, 90)
            self.assertTrue(refused.startswith("Error: "), refused)
            self.assertEqual([s.name for s in app.page.tracks()], stem_names(stems))
            app.page.button("Load Stems")
            self.assertEqual(app.close(), 0)


class ClosingTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-closing-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_closing_while_the_sound_server_is_stopped_ends_the_process(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=2, seconds=30)
        with open(os.path.join(os.environ["PULSE_RUNTIME_PATH"], "pid")) as f:
            server = int(f.read().split()[0])
        with Window(stems) as app:
            app.page.wait_text("48000 Hz • 2 stems")
            app.page.press("Play")
            app.page.button("Pause")
            os.kill(server, signal.SIGSTOP)
            try:
                time.sleep(1.0)  # the device's buffer runs dry; its writes now wait
                app.program.note_helpers()
                started = time.monotonic()
                screen.request_close(app.window)
                # A generous bound: a hang fails the test, the time itself is reported.
                status = app.program.wait(30)
                took = time.monotonic() - started
            finally:
                os.kill(server, signal.SIGCONT)
            self.assertEqual(status, 0)
            left = [line for line in app.program.stderr().decode(errors="replace").splitlines()
                    if "closing without waiting for" in line]
            print(f"\nnote: closed {took:.2f} s after the close request with the sound "
                  f"server stopped; {left or 'nothing left behind'}", file=sys.stderr)

    def test_closing_during_an_export_leaves_no_partial_file(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=4, seconds=180)
        exported = os.path.join(self.folder, "mix.wav")
        with Window(stems) as app:
            app.page.wait_text("48000 Hz • 4 stems", 120)
            app.export_to(exported)
            wait_for(lambda: os.path.exists(exported) and os.path.getsize(exported) > 44, 60,
                     "the export to start writing")
            screen.request_close(app.window)
            self.assertEqual(app.program.wait(60), 0)
            log = app.program.stderr().decode(errors="replace")
        # Either the export was finished in time, or its file is gone.
        print(f"\nnote: the export was {'finished' if os.path.exists(exported) else 'removed'}",
              file=sys.stderr)
        if os.path.exists(exported):
            reference = render(stems, os.path.join(self.folder, "reference.wav"))
            with open(exported, "rb") as f, open(reference, "rb") as g:
                self.assertTrue(f.read() == g.read(), "a partial export was left: " + log)
        else:
            self.assertIn("removed the unfinished export", log)


    def test_an_export_that_cannot_finish_in_time_is_removed(self):
        stems = make_stems(os.path.join(self.folder, "stems"), count=4, seconds=360)
        exported = os.path.join(self.folder, "mix.wav")
        with Window(stems) as app:
            app.page.wait_text("48000 Hz • 4 stems", 120)
            # The program is stopped the moment its export's file appears (an export of
            # these stems takes a fraction of a second on a fast machine, less than the
            # accessibility bus takes to tell that the save dialog has gone), asked to
            # close while stopped, and from then on runs for 10 ms in every 210
            # (SIGSTOP, SIGCONT): far too little to finish the export within the time
            # the closing window grants it, however fast the machine. A thread of its
            # own does it, so the stop never waits on a call the program has yet to answer.
            pid = app.program.pid
            window = app.window

            def close_at_a_crawl_once_the_export_starts():
                wait_for(lambda: os.path.exists(exported), 120, "the export to start writing",
                         interval=0.001)
                os.kill(pid, signal.SIGSTOP)
                screen.request_close(window)
                crawl_until_gone(pid, seconds=8)

            closer = threading.Thread(target=close_at_a_crawl_once_the_export_starts,
                                      daemon=True)
            closer.start()
            app.page.press("Export WAV")
            dialogs.save_as(app.page.app, exported, wait_closed=False)
            closer.join(180)
            self.assertFalse(closer.is_alive(), "the export never started writing")
            self.assertEqual(app.program.wait(60), 0)
            log = app.program.stderr().decode(errors="replace")
        self.assertIn(f"removed the unfinished export \"{exported}\"", log)
        # Nothing under the chosen name, and nothing half-written beside it.
        self.assertEqual(sorted(os.listdir(self.folder)), ["stems"])


class StartupTest(unittest.TestCase):
    """The window does not wait for the update service's first check: a build pointed at a
    loopback update server that accepts connections and never answers shows its page as
    soon as one whose server is not there at all."""

    @classmethod
    def setUpClass(cls):
        import update_test  # the update tests' build settings and server address
        cls.update = update_test
        cls.folder = tempfile.mkdtemp(prefix="corvane-startup-")
        build = os.path.join(update_test.ROOT, "build", "e2e-update")
        # The same build as the update tests' older version: built once, shared.
        subprocess.run(["cmake", "--preset", "release", "-B", build, "-DCORVANE_BENCH=OFF",
                        f"-DCORVANE_APP_VERSION={update_test.OLD}",
                        f"-DCORVANE_UPDATE_BASE_URL={update_test.BASE_URL}"],
                       cwd=update_test.ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "corvane", "-j2"],
                       cwd=update_test.ROOT, check=True, stdout=subprocess.DEVNULL)
        # A folder of its own, which it may not write, so it never installs anything.
        cls.executable = os.path.join(cls.folder, "corvane")
        shutil.copy2(os.path.join(build, "src", "app", "corvane"), cls.executable)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def time_to_load_button(self):
        started = time.monotonic()
        program = Program(self.executable)
        try:
            page = Page(program.pid, 90)
            page.button("Load Stems", 90)
            took = time.monotonic() - started
            screen.request_close(screen.window_of(program.pid, "Corvane", 30))
            # Closing does not wait for the check that never ends either.
            self.assertEqual(program.wait(30), 0)
            return took, program.stderr().decode(errors="replace")
        finally:
            if program.process.poll() is None:
                program.kill()

    def test_the_page_is_up_while_the_update_server_never_answers(self):
        absent, hanging = [], []
        # Alternated, as the machine's load changes from moment to moment.
        for _ in range(2):
            absent.append(self.time_to_load_button()[0])
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as silent:
                silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                silent.bind((self.update.HOST, self.update.PORT))
                silent.listen(16)  # connections complete in the backlog; none is read
                took, log = self.time_to_load_button()
            hanging.append(took)
            self.assertIn("closing without waiting for the start-up of mendrel.UpdateService",
                          log)
        print(f"\nnote: Load Stems on screen after {', '.join(f'{t:.2f}' for t in absent)} s "
              f"with no update server and {', '.join(f'{t:.2f}' for t in hanging)} s with one "
              f"that never answers", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
