"""Practising slower in the real window: the Speed slider set to 75 % through the
accessibility bus, Space plays, and what the null sink hears is corvane-mix render --speed
0.75 of the same stems sample for sample, as is the window's Export WAV byte for byte; the
readout keeps the song's own time; then the keys - + and 0 in the window."""
import os
import shutil
import tempfile
import unittest

from corvane_e2e import page as pg
from corvane_e2e import sound
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, render

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")
RATE = 48000
# What playback drops at the song's end, at the most: the ring's 8 chunks of 1024 frames,
# the device's 50 ms and the chunk the player has taken. sound.UNHEARD_END_FRAMES is less,
# enough where the last chunk is short, as it is at the song's own speed in the other
# journeys; stretched, this song's last chunk is 704 frames.
UNHEARD_END_FRAMES = 8 * 1024 + RATE * 50 // 1000 + 1024


def slider(app, name):
    return pg.find(app.page.document, "slider", name, timeout=30)


def wait_speed(app, percent):
    wait_for(lambda: pg.value(slider(app, "Speed")) == percent, 30, f"the speed at {percent} %")


class TempoJourneyTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-tempo-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_speed_75_heard_as_rendered_and_exported(self):
        with Window() as app:
            stems = app.load_new_stems(os.path.join(self.folder, "stems"))
            self.assertEqual([pg.value(slider(app, name)) for name in ("Speed", "Key", "Fine tune")],
                             [100, 0, 0])
            self.assertNotEqual(slider(app, "Speed").description, "")
            pg.set_value(slider(app, "Speed"), 75)
            wait_speed(app, 75)
            self.assertIn("valuetext:75 %", slider(app, "Speed").getAttributes())

            reference = render(stems, os.path.join(self.folder, "reference.wav"),
                               options=("--speed", "0.75"))
            _, rendered = sound.wav_data(reference)
            _, as_is = sound.wav_data(render(stems, os.path.join(self.folder, "as-is.wav")))
            # A quarter slower lasts a third longer, and the stretcher's tail is flushed.
            song = len(as_is) // sound.FRAME_BYTES
            stretched = len(rendered) // sound.FRAME_BYTES
            self.assertGreaterEqual(stretched, round(song / 0.75))
            self.assertLessEqual(stretched, round(song / 0.75) + RATE // 4)

            timer = pg.find(app.page.document, "timer", "Position")
            recorder = sound.Recorder(SINK, RATE).start()
            try:
                app.focus_on_no_control()
                app.type_keys("space")
                app.page.button("Pause")
                # The readout counts the song's own seconds, its length unchanged.
                self.assertTrue(pg.text(timer).endswith(" / 0:04.0"), pg.text(timer))
                wait_for(lambda: app.page.has_button("Play") and not app.page.has_button("Pause"),
                         120, "playback to reach the end")
                recorder.wait_quiet()
            finally:
                heard = recorder.stop()
            found = sound.compare_whole_song(heard, rendered, "tempo", UNHEARD_END_FRAMES)
            self.assertIsNone(found.mismatch, f"heard vs rendered: {found}")

            exported = os.path.join(self.folder, "mix.wav")
            app.export_to(exported)
            app.page.wait_text(f"Exported mix to {exported}")
            with open(exported, "rb") as f, open(reference, "rb") as g:
                self.assertTrue(f.read() == g.read(), "the exported file differs from the render")

            # The keys, with the focus on no control: 5 % slower, 1 % faster, back to 100 %.
            app.focus_on_no_control()
            app.type_keys("minus")
            wait_speed(app, 70)
            app.type_keys("shift+equal")
            wait_speed(app, 71)
            app.type_keys("0")
            wait_speed(app, 100)
            self.assertFalse(any(t.startswith("Error") for t in app.page.paragraphs()),
                             app.page.paragraphs())
            self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
