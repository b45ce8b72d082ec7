"""Sections in the real window: two added with the key M where the waveform was pressed,
listed as buttons described by their start and length and drawn on every waveform; the
second jumped to with the key 2, looped with Shift+L and heard repeating at the null sink;
one renamed in place; the mix saved with them and corvane-mix info listing them; a load
clearing them."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from corvane_e2e import dialogs, screen, sound
from corvane_e2e import page as pg
from corvane_e2e.mixer import Strip
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, corvane_mix_path, render

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")
RATE = 48000
SPAN = re.compile(r"^(\d+:\d\d\.\d), (\d+:\d\d\.\d) long$")


def clock(frames, rate=RATE):
    """A frame as the window times it, m:ss.t rounded down to the tenth."""
    tenths = frames * 10 // rate
    return f"{tenths // 600}:{tenths // 10 % 60:02d}.{tenths % 10}"


def key(*names):
    """Keys typed into the program's window, as a user at its keyboard."""
    dialogs.focus(dialogs.window_by_title("Corvane"))
    dialogs.xdotool("key", "--clearmodifiers", *names)


def section_lines(waveform):
    """Where the sections' lines are drawn across a waveform, as fractions of its width,
    read from the screen: their violet, in the lower part, below any name."""
    x, y, width, height = pg.extents(waveform)
    top, rows = y + height * 60 // 100, max(1, height * 10 // 100)
    pixbuf = screen.screen_pixels(x, top, width, rows)
    data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    columns = []
    for column in range(width):
        r, g, b = data[column * n:column * n + 3]
        if b > 170 and r > 110 and r - g > 40:
            columns.append(column)
    # Each line is a couple of pixels wide: one place per run of columns.
    places, run = [], []
    for column in columns:
        if run and column != run[-1] + 1:
            places.append(sum(run) / len(run) / width)
            run = []
        run.append(column)
    if run:
        places.append(sum(run) / len(run) / width)
    return places


class SectionsJourneyTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-sections-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_add_two_by_key_loop_the_second_hear_it_and_keep_them_in_the_mix(self):
        stems_folder = os.path.join(self.folder, "stems")
        stems = make_stems(stems_folder, count=2, seconds=4)
        frames = 4 * RATE
        with Window() as app:
            page = app.page
            app.load_folder(stems_folder)
            page.wait_text("48000 Hz • 2 stems")
            order = [strip.name for strip in page.tracks()]
            by_name = {os.path.basename(p)[:-4]: p for p in stems}
            _, rendered = sound.wav_data(render([by_name[n] for n in order],
                                                os.path.join(self.folder, "song.wav")))
            strips = [Strip(page, name) for name in order]
            timer = lambda: pg.text(pg.find(page.document, "timer", "Position"))

            # M adds a section where the waveform was pressed, and the notice tells it.
            for name, fraction in (("Section 1", 0.25), ("Section 2", 0.6)):
                before = timer()
                strips[0].seek_at(fraction)
                wait_for(lambda: timer() != before, 30, "the seek to land")
                heard_at = timer().split(" / ")[0]
                key("m")
                page.button(name, 30)
                self.assertEqual(page.wait_text(lambda t: t.startswith(f"Added {name}"), 30),
                                 f"Added {name} at {heard_at}")

            # A button per section, in start order, described by its start and length.
            listed = pg.find(page.document, "list", "Sections")
            buttons = [b for b in pg.find_all(listed, "push button")
                       if b.name in ("Section 1", "Section 2")]
            self.assertEqual([b.name for b in buttons], ["Section 1", "Section 2"])
            spans = [SPAN.match(b.description) for b in buttons]
            self.assertTrue(all(spans), [b.description for b in buttons])
            (start1, length1), (start2, length2) = (m.groups() for m in spans)

            # Drawn on every waveform, where they start.
            for strip in strips:
                places = wait_for(lambda: (lambda p: p if len(p) == 2 else None)(
                    section_lines(strip.waveform())), 30, f"two section lines on {strip.name}")
                self.assertAlmostEqual(places[0], 0.25, delta=0.02)
                self.assertAlmostEqual(places[1], 0.6, delta=0.02)

            # 2 jumps to the second section; Shift+L loops the section heard.
            key("2")
            wait_for(lambda: timer().startswith(f"{start2} /"), 30, "the jump to Section 2")
            key("shift+l")
            toggle = pg.find(page.document, "toggle button", "Loop")
            wait_for(lambda: toggle.getState().contains(pg.pyatspi.STATE_PRESSED), 30,
                     "looping to show as on")
            page.wait_text(f"Loop {start2} – 0:04.0", 30)

            # Renamed in place: the field opens with the name chosen, so typing replaces
            # it, and Enter keeps what was typed.
            page.press("Rename Section 2")
            field = pg.find(page.document, "entry", "Name of Section 2", 30)
            wait_for(lambda: field.getState().contains(pg.pyatspi.STATE_FOCUSED), 30,
                     "the name's field to take the keyboard")
            dialogs.focus(dialogs.window_by_title("Corvane"))
            dialogs.xdotool("type", "--delay", "30", "Chorus")
            key("Return")
            page.button("Loop Chorus", 30)
            page.wait_text("Renamed Section 2 to Chorus", 30)

            # The mix keeps them, exactly where the list says they start.
            mix = os.path.join(self.folder, "song.corvane-mix.json")
            page.press("Save Mix")
            dialogs.save_as(page.app, mix, accept="Save")
            page.wait_text(f"Saved mix to {mix}")
            with open(mix) as f:
                saved = json.load(f)
            self.assertEqual([s["name"] for s in saved["sections"]], ["Section 1", "Chorus"])
            first, second = (s["start"] for s in saved["sections"])
            self.assertEqual([clock(first), clock(second - first)], [start1, length1])
            self.assertEqual([clock(second), clock(frames - second)], [start2, length2])
            self.assertEqual(saved["loop"], {"start": second, "end": frames, "looping": True})

            # Played from the second section's start, it is heard again and again.
            loop_frames = frames - second
            recorder = sound.Recorder(SINK, RATE).start()
            try:
                page.press("Play")
                page.button("Pause")
                recorder.wait_heard(4 * loop_frames, timeout=120)
                page.press("Pause")
            finally:
                heard = recorder.stop()
            laps = rendered[second * sound.FRAME_BYTES:frames * sound.FRAME_BYTES] * 3
            found = sound.compare_heard(heard, laps, first=1000, last=2 * loop_frames + 1000)
            if found.mismatch:
                sound.keep_for_review("sections-heard.raw", heard)
            self.assertIsNone(found.mismatch, f"heard vs the looped section: {found}")

            # A load of stems clears them, from the list and from the waveforms.
            app.load_folder(stems_folder)
            wait_for(lambda: pg.absent(page.document, "push button", "Loop Chorus"), 30,
                     "the sections to go")
            wait_for(lambda: section_lines(Strip(page, order[0]).waveform()) == [], 30,
                     "the lines to go")
            self.assertEqual(app.close(), 0)

        info = subprocess.run([corvane_mix_path(), "info", "--mix", mix], check=True,
                              capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(json.loads(info[-1]), {"sections": saved["sections"]})


if __name__ == "__main__":
    unittest.main()
