"""The window with the keyboard and through the accessibility bus, as a keyboard or screen
reader user meets it: the "Position" timer moving while Space plays, Home stopping at the
start, the arrows seeking, the list of shortcuts opened with "?" and closed with Escape,
the focus kept on a transport button through its action, and what the strips' controls,
the waveforms and the equaliser's chip tell assistive technology; then the keys where the
mouse or an action left the focus: Space on a waveform just pressed, a Gain slider that
keeps the focus while Space plays and whose steps are heard at once, and Open Mix after its
dialog."""
import os
import re
import subprocess
import time
import unittest

from corvane_e2e import dialogs, pointer
from corvane_e2e import page as pg
from corvane_e2e.journey import ScratchFolderTest, load_stems
from corvane_e2e.mixer import Strip
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window

CLOCK = re.compile(r"^(\d+):(\d\d)\.(\d) / 0:08\.0$")


def seconds(readout):
    """The position a readout shows, in seconds (it must be well formed)."""
    found = CLOCK.match(readout)
    if not found:
        raise AssertionError(f"the readout reads {readout!r}")
    minutes, whole, tenths = map(int, found.groups())
    return minutes * 60 + whole + tenths / 10


def focused(node):
    return node.getState().contains(pg.pyatspi.STATE_FOCUSED)


class KeyboardJourneyTest(ScratchFolderTest):
    folder_prefix = "corvane-keys-"

    def key(self, app, *keys):
        """Keys typed into the window, as a user types them."""
        dialogs.focus(str(app.window))
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True,
                       capture_output=True)

    def test_the_window_by_keyboard(self):
        stems_folder = os.path.join(self.folder, "stems")
        stems = make_stems(stems_folder, count=3, seconds=8)
        with Window() as app:
            page = app.page
            timer = lambda: pg.find(page.document, "timer", "Position")
            self.assertEqual(pg.text(timer()), "0:00.0 / 0:00.0")
            load_stems(app, stems_folder, stems)
            wait_for(lambda: pg.text(timer()) == "0:00.0 / 0:08.0", 30, "the song's length")

            # The strips' controls are told apart by their track; the waveform by its place.
            strip = Strip(page, "1-drums")
            self.assertEqual(strip.gain_slider().description, "1-drums")
            self.assertEqual(pg.find(strip.node, None, "Open track EQ").description, "1-drums")
            self.assertEqual(strip.waveform().description, "1-drums 0:00 of 0:08")

            # Focus on no control (a press on the heading), then Space plays.
            x, y, width, height = pg.extents(pg.find(page.document, "heading", "Stem-first workflow"))
            pointer.click(x + width / 2, y + height / 2)
            self.key(app, "space")
            page.button("Pause")
            shown = []
            until = time.monotonic() + 3.0
            while time.monotonic() < until:
                shown.append(seconds(pg.text(timer())))
                time.sleep(0.2)
            self.assertEqual(shown, sorted(shown), f"the readout went backwards: {shown}")
            self.assertGreater(shown[-1], shown[0], f"the readout did not move: {shown}")
            wait_for(lambda: re.fullmatch(r"1-drums 0:0[1-8] of 0:08", strip.waveform().description),
                     30, "the waveform's description to follow the position")

            # Space again pauses; Home stops at the start.
            self.key(app, "space")
            page.button("Play")
            paused = seconds(pg.text(timer()))
            self.assertGreater(paused, 0)
            self.key(app, "Home")
            wait_for(lambda: not page.has_button("Stop"), 30, "the stop at the start")
            wait_for(lambda: pg.text(timer()) == "0:00.0 / 0:08.0", 30, "the readout at 0")

            # The arrows seek 5 s, with Shift 1 s.
            self.key(app, "Right")
            wait_for(lambda: pg.text(timer()) == "0:05.0 / 0:08.0", 30, "a seek 5 s on")
            self.key(app, "shift+Left")
            wait_for(lambda: pg.text(timer()) == "0:04.0 / 0:08.0", 30, "a seek 1 s back")

            # "?" lists the shortcuts; Escape closes the list.
            self.key(app, "question")
            listing = pg.find(page.document, "dialog", "Keyboard shortcuts", timeout=30)
            self.assertIn("Play or pause", [pg.text(n) for n in pg.find_all(listing, None)
                                            if n.getRoleName() != "dialog"])
            self.key(app, "Escape")
            wait_for(lambda: pg.absent(page.document, "dialog", "Keyboard shortcuts"), 30,
                     "the list of shortcuts to close")

            # A transport button pressed keeps the keyboard: on the button in its place.
            page.press("Play")
            wait_for(lambda: focused(page.button("Pause")), 30, "the focus on Pause")
            page.press("Pause")
            wait_for(lambda: focused(page.button("Play")), 30, "the focus on Play")

            # The equaliser's chip reads as written, not in the capitals it is drawn in.
            dialog = strip.open_eq()
            chip = pg.find(dialog.node, "status bar", "Track EQ")
            self.assertEqual(pg.text(chip), "Flat")
            dialog.choose_preset("Bass Boost")
            wait_for(lambda: pg.text(chip) == "Modified", 30, "the chip to read Modified")
            dialog.close()

            self.assertEqual(app.close(), 0)

    def test_the_keys_where_the_focus_was_left(self):
        stems_folder = os.path.join(self.folder, "stems")
        make_stems(stems_folder, count=2, seconds=40)
        with Window() as app:
            page = app.page
            app.load_folder(stems_folder)
            page.wait_text("48000 Hz • 2 stems")
            strip = Strip(page, "1-drums")

            # A press on a waveform seeks and leaves the focus there: Space plays and pauses.
            strip.seek_at(0.1)
            wait_for(lambda: focused(strip.waveform()), 30, "the focus on the waveform")
            self.key(app, "space")
            page.button("Pause")
            self.key(app, "space")
            page.button("Play")

            # Space on a Gain slider plays; the slider keeps the focus through the action,
            # so the arrows still move it, and each step is heard while it has the focus.
            strip.gain_slider().queryComponent().grabFocus()
            wait_for(lambda: focused(strip.gain_slider()), 30, "the focus on Gain")
            self.key(app, "space")
            page.button("Pause")
            wait_for(lambda: focused(strip.gain_slider()), 30, "the focus back on Gain")
            meter = pg.find(page.document, "level bar", "Level 1-drums")
            readings = []
            until = time.monotonic() + 2.0
            while time.monotonic() < until:
                readings.append(pg.value(meter))
                time.sleep(0.1)
            loud = max(readings)
            self.assertGreater(loud, -40, f"the meter did not move: {readings}")
            self.key(app, *["Left"] * 50)  # 1.00 to 0.50: 6 dB less
            wait_for(lambda: abs(strip.gain() - 0.5) < 1e-6, 30, "the gain at 0.50")
            wait_for(lambda: pg.value(meter) < loud - 4.5, 30,
                     f"the meter 6 dB under {loud} dBFS with the focus still on Gain")
            self.assertTrue(focused(strip.gain_slider()))
            self.key(app, "space")
            page.button("Play")

            # Open Mix, its dialog cancelled: the keyboard goes on from the button.
            page.button("Open Mix").queryComponent().grabFocus()
            wait_for(lambda: focused(page.button("Open Mix")), 30, "the focus on Open Mix")
            self.key(app, "Return")
            dialogs.cancel("Open mix")
            wait_for(lambda: focused(page.button("Open Mix")), 30, "the focus back on Open Mix")

            self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
