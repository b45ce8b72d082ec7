"""Solo, pan and the meters in the real window: a stem soloed with the keyboard and the
mouse, played with Space, is all that reaches the null sink, placed by its pan, its meter moving while the
others rest at silence; and the export equals corvane-mix render with the same solo and
pan settings."""
import json
import os
import unittest

import pyatspi

from corvane_e2e import dialogs, pointer, sound
from corvane_e2e import page as pg
from corvane_e2e.journey import ScratchFolderTest, load_stems
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, render

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")


def solo_button(app, name):
    """The strip's Solo: a button with a pressed state (a toggle button to assistive
    technology)."""
    def find():
        return next((n for n in pg.find_all(app.page.document, None, f"Solo {name}")
                     if n.getRoleName() in ("toggle button", "push button")), None)
    return wait_for(find, 60, f"a button named 'Solo {name}'")


def soloed(app, name):
    return solo_button(app, name).getState().contains(pyatspi.STATE_PRESSED)


def meter(app, name):
    return wait_for(lambda: next(iter(pg.find_all(app.page.document, None, name)), None), 60,
                    f"a meter named {name!r}")


def centre_of(node):
    x, y, width, height = pg.extents(node)
    return x + width / 2, y + height / 2


class SoloPanJourneyTest(ScratchFolderTest):
    folder_prefix = "corvane-solo-"

    def test_soloed_stem_is_all_that_is_heard_and_exported(self):
        stems_folder = os.path.join(self.folder, "stems")
        stems = make_stems(stems_folder, count=3, seconds=4)
        with Window() as app:
            order, by_name = load_stems(app, stems_folder, stems)
            first, second, third = order
            # Each meter reaches assistive technology as a meter with its value in dBFS;
            # the canvas it paints on is not shown to it.
            for name in [*(f"Level {n}" for n in order), "Master level"]:
                node = meter(app, name)
                self.assertEqual((node.getRoleName(), node.childCount, pg.value(node)),
                                 ("level bar", 0, -60), name)

            # The keyboard: the first stem's Solo takes the focus, Space presses it.
            dialogs.focus(str(app.window))
            solo_button(app, first).queryComponent().grabFocus()
            wait_for(lambda: solo_button(app, first).getState().contains(pyatspi.STATE_FOCUSED),
                     30, f"focus on Solo {first}")
            dialogs.xdotool("key", "--clearmodifiers", "space")
            wait_for(lambda: soloed(app, first), 30, f"{first} soloed by the keyboard")
            # The mouse: the second stem soloed and let go again.
            for want in (True, False):
                pointer.click(*centre_of(solo_button(app, second)))
                wait_for(lambda: soloed(app, second) == want, 30,
                         f"{second} {'soloed' if want else 'let go'} by the mouse")
            self.assertFalse(soloed(app, third))
            # Half left: the right channel at half its level.
            pan = wait_for(lambda: next(iter(pg.find_all(app.page.track(first), "slider",
                                                         f"Pan {first}")), None), 30,
                           f"the slider Pan {first}")
            pg.set_value(pan, -0.5)
            wait_for(lambda: abs(pg.value(pan) + 0.5) < 1e-9, 30, "the pan to be set")

            settings = os.path.join(self.folder, "settings.json")
            with open(settings, "w") as f:
                json.dump([{"solo": True, "pan": -0.5}, {}, {}], f)
            reference = render([by_name[n] for n in order],
                               os.path.join(self.folder, "reference.wav"), settings)
            _, rendered = sound.wav_data(reference)
            alone = render([by_name[first]], os.path.join(self.folder, "alone.wav"))
            self.assertNotEqual(rendered, sound.wav_data(alone)[1], "the pan changes the mix")

            recorder = sound.Recorder(SINK, 48000).start()
            try:
                # Focus on no control (a press on the heading), then Space plays.
                x, y, width, height = pg.extents(pg.find(app.page.document, "heading",
                                                         "Stem-first workflow"))
                pointer.click(x + width / 2, y + height / 2)
                dialogs.focus(str(app.window))
                dialogs.xdotool("key", "--clearmodifiers", "space")
                app.page.button("Pause")
                # While playing the soloed stem's meter moves and the others rest.
                wait_for(lambda: pg.value(meter(app, f"Level {first}")) > -60, 60,
                         f"the meter of {first} to move")
                self.assertEqual(pg.value(meter(app, f"Level {second}")), -60)
                self.assertEqual(pg.value(meter(app, f"Level {third}")), -60)
                self.assertGreater(pg.value(meter(app, "Master level")), -60)
                wait_for(lambda: app.page.has_button("Play") and not app.page.has_button("Pause"),
                         120, "playback to reach the end")
                recorder.wait_quiet()
            finally:
                heard = recorder.stop()
            found = sound.compare_whole_song(heard, rendered, "solo")
            self.assertIsNone(found.mismatch, f"heard vs rendered: {found}")
            # Paused or ended, the meters fall to silence.
            wait_for(lambda: pg.value(meter(app, "Master level")) == -60, 30,
                     "the master meter to rest")

            exported = os.path.join(self.folder, "mix.wav")
            app.export_to(exported)
            app.page.wait_text(f"Exported mix to {exported}")
            with open(exported, "rb") as f, open(reference, "rb") as g:
                self.assertTrue(f.read() == g.read(), "the exported file differs from the render")
            self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
