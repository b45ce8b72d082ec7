"""The mixer page in the real window, used as a user uses it: four stems loaded through the
open dialog, played, paused, stopped, sought on a waveform, one gain moved, one track
muted, a preset chosen in a track's equaliser, and the mix exported through the save
dialog. What was heard and the exported file are compared with corvane-mix render of the
same stems and settings, and the position drawn on the waveforms with what was heard.
A stem with a long name: its equaliser stays within a narrow window."""
import json
import os
import statistics
import sys
import time
import unittest

from corvane_e2e import page as pg
from corvane_e2e import pointer, screen, sound
from corvane_e2e.journey import ScratchFolderTest, load_stems
from corvane_e2e.mixer import Strip
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, render

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")
RATE = 48000
BASS_BOOST = {"low": {"freq": 90, "gainDB": 8, "q": 0.8},
              "mid": {"freq": 350, "gainDB": -2.5, "q": 1.1},
              "high": {"freq": 9000, "gainDB": 1.5, "q": 0.7}}


class MixerPageJourneyTest(ScratchFolderTest):
    folder_prefix = "corvane-mixer-"

    def test_every_control_of_the_page(self):
        stems_folder = os.path.join(self.folder, "stems")
        stems = make_stems(stems_folder, count=4, seconds=8)
        with Window() as app:
            page = app.page
            order, by_name = load_stems(app, stems_folder, stems)
            paths = [by_name[n] for n in order]
            _, plain = sound.wav_data(render(paths, os.path.join(self.folder, "plain.wav")))
            frames = len(plain) // sound.FRAME_BYTES
            strips = [Strip(page, name) for name in order]
            self.assertEqual(page.has_button("Stop"), False)  # at the start: play alone

            recorder = sound.Recorder(SINK, RATE).start()
            try:
                # Play from the start while watching the marker against the recording.
                page.press("Play")
                page.button("Pause")
                watched = []
                until = time.monotonic() + 4.0
                while time.monotonic() < until:
                    fraction = strips[0].marker_fraction()
                    watched.append((fraction, recorder.size() // sound.FRAME_BYTES))
                    time.sleep(0.1)
                page.press("Pause")
                page.button("Play")
                page.button("Stop")  # paused past the start: play and stop
                self.assertFalse(page.has_button("Pause"))
                paused_at = strips[0].settled_marker()
                page.press("Stop")
                wait_for(lambda: not page.has_button("Stop"), 30, "stop to hide at the start")
                wait_for(lambda: (strips[0].marker_fraction() or 0) < 0.01, 30,
                         "the marker back at the start")

                # Seek by pressing the second strip's waveform, then play from there.
                sought = strips[1].seek_at(0.6)
                seek_frame = round(sought * frames)
                wait_for(lambda: abs((strips[0].marker_fraction() or 0) - sought) < 0.01, 30,
                         "the marker at the pressed place")
                page.button("Stop")
                page.press("Play")
                page.button("Pause")
                recorder.wait_heard(recorder.size() // sound.FRAME_BYTES + RATE, 30)
                page.press("Pause")
                page.button("Play")
                recorder.wait_quiet()
            finally:
                heard = recorder.stop()

            # The first play: the mix from its start, sample for sample until the pause;
            # the silence of the pause follows, then the second play, which is no
            # continuation (so the walk along the mix stops there).
            sound.keep_for_review("mixer-heard.raw", heard)
            sound.keep_for_review("mixer-plain.raw", plain)
            first = sound.compare_heard(heard, plain, last=frames - sound.UNHEARD_END_FRAMES)
            self.assertTrue(first.gaps and first.mismatch, f"first play: {first}")
            stopped_frame, _ = first.gaps[-1]
            resumed = first.start + stopped_frame + first.gap_frames()
            # Paused where the sound stopped, and the marker shows that place. The test's
            # null sink cannot take back audio it has already mixed ahead (no rewinds, so
            # that recordings are whole), so a little more may be heard after a pause than
            # on a device that rewinds; a loaded machine mixes further ahead.
            paused_frame = round(paused_at * frames)
            print(f"\npaused: heard up to frame {stopped_frame}, marker at {paused_frame} "
                  f"({(stopped_frame - paused_frame) * 1000 / RATE:.0f} ms)", file=sys.stderr)
            self.assertLess(abs(stopped_frame - paused_frame), 0.5 * RATE,
                            f"heard up to frame {stopped_frame}, marker at {paused_frame}")
            # While playing, the marker moves on with what is heard. How closely it keeps
            # up depends on how soon a busy machine repaints the page, so the figures are
            # reported and only a coarse bound is held; the paused place above is exact.
            shown = [fraction for fraction, _ in watched if fraction is not None]
            self.assertEqual(shown, sorted(shown), "the marker went backwards while playing")
            self.assertGreater(shown[-1], shown[0], "the marker did not move while playing")
            lags = [fraction * frames - first.song_frame(recorded)
                    for fraction, recorded in watched if fraction is not None]
            print(f"\nmarker minus heard while playing, in ms: median "
                  f"{statistics.median(lags) * 1000 / RATE:.0f}, range "
                  f"{min(lags) * 1000 / RATE:.0f} to {max(lags) * 1000 / RATE:.0f}; "
                  f"{len(first.gaps) - 1} underruns", file=sys.stderr)
            self.assertLess(max(abs(lag) for lag in lags), 3 * RATE,
                            f"(marker, recorded frames): {watched}; {first}")

            # The second play starts where the waveform was pressed, sample for sample.
            # Only what was heard after the pause counts: on a slow machine the first play
            # may already have passed the pressed place, and the same audio heard then
            # says nothing about the seek.
            after_pause = heard[resumed * sound.FRAME_BYTES:]
            after_seek = sound.compare_heard(after_pause, plain, first=seek_frame + 2000,
                                             last=seek_frame + RATE // 2)
            self.assertIsNone(after_seek.mismatch, f"after the seek: {after_seek}")
            self.assertLess(abs(after_seek.song_frame(0) - seek_frame), 1000)

            # Gain, mute and a preset, then the export.
            pg.set_value(strips[1].gain_slider(), 0.5)
            wait_for(lambda: abs(strips[1].gain() - 0.5) < 1e-9, 30, "the gain slider at 0.50")
            strips[2].toggle_mute()
            # The last strip's gain dragged with the real pointer, to nothing and back,
            # twice: each release reaches the engine with the value the slider shows,
            # and the slider keeps showing it (the export below holds the engine to it).
            x, y, width, height = pg.extents(strips[3].gain_slider())
            middle, left, row = x + width / 2, x + 1, y + height / 2
            for start, end in [(middle, left), (left, middle)] * 2:
                pointer.press(start, row)
                pointer.move(end, row)
                pointer.release()
                to_zero = end == left
                wait_for(lambda: (strips[3].gain() < 0.05) == to_zero, 30,
                         "the gain slider to follow the drag")
            dragged = strips[3].gain()
            # A poll answered after the release must not move it, nor a blur send another.
            time.sleep(1.0)
            self.assertEqual(strips[3].gain(), dragged)
            dialog = strips[0].open_eq()
            # WebKit hands over the chip's text as drawn, in upper case.
            chip = lambda: pg.text(pg.find(dialog.node, "status bar", "Track EQ")).casefold()
            self.assertEqual(chip(), "flat")
            self.assertTrue(dialog.preset("Flat").getState().contains(pg.pyatspi.STATE_PRESSED))
            dialog.choose_preset("Bass Boost")
            self.assertFalse(dialog.preset("Flat").getState().contains(pg.pyatspi.STATE_PRESSED))
            wait_for(lambda: chip() == "modified", 30, "the chip to read Modified")
            dialog.close()
            # The bands reach the engine 50 ms after the preset: give them that time, since
            # nothing the page shows tells when they have arrived.
            time.sleep(0.5)

            exported = os.path.join(self.folder, "mix.wav")
            app.export_to(exported)
            page.wait_text(f"Exported mix to {exported}")
            settings = os.path.join(self.folder, "settings.json")
            with open(settings, "w") as f:
                json.dump([BASS_BOOST, {"gain": 0.5}, {"muted": True}, {"gain": dragged}], f)
            reference = render(paths, os.path.join(self.folder, "reference.wav"), settings)
            with open(exported, "rb") as f, open(reference, "rb") as g:
                self.assertTrue(f.read() == g.read(),
                                "the exported file differs from corvane-mix render")
            self.assertEqual(app.close(), 0)
            self.assertEqual(app.program.leftover_helpers(), [])

    def test_a_long_stem_name_keeps_the_equaliser_within_a_narrow_window(self):
        stems_folder = os.path.join(self.folder, "stems")
        [stem] = make_stems(stems_folder, count=1, seconds=2)
        name = "a stem whose name goes on and on well past the width of any narrow window"
        os.rename(stem, os.path.join(stems_folder, f"{name}.wav"))
        with Window() as app:
            app.load_folder(stems_folder)
            app.page.wait_text("48000 Hz • 1 stems")
            for width in (900, 420):
                screen.resize(app.window, width, 900)
                dialog = Strip(app.page, name).open_eq()
                # The name is cut short: every part of the dialog lies within it, none
                # scrolled out sideways.
                def outside():
                    left, _, box, _ = pg.extents(dialog.node)
                    parts = [pg.find(dialog.node, "heading", "Track EQ"),
                             pg.find(dialog.node, "push button", "Close EQ"),
                             pg.find(dialog.node, "push button", "Reset"),
                             dialog.preset("Flat"), dialog.preset("Air")]
                    return [(part.name, pg.extents(part)) for part in parts
                            if pg.extents(part)[0] < left
                            or pg.extents(part)[0] + pg.extents(part)[2] > left + box]
                try:
                    wait_for(lambda: outside() == [], 10, "every part within the dialog")
                except AssertionError:
                    self.fail(f"at {width} px, outside the dialog {pg.extents(dialog.node)}: "
                              f"{outside()}")
                dialog.close()
            self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
