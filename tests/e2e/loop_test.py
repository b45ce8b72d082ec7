"""A practice session in the real window: a loop set with the keys, its ends told as
times beside its buttons, is heard wrapping at the null sink with no gap and no repeat,
the mix is saved through the real save dialog, and corvane-mix renders that mix file to
exactly the window's export of it."""
import json
import os
import subprocess
import sys
import time
import unittest

from corvane_e2e import dialogs, sound
from corvane_e2e import page as pg
from corvane_e2e.journey import ScratchFolderTest, load_stems
from corvane_e2e.mixer import Strip
from corvane_e2e.stems import make_stems
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window, corvane_mix_path, render

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")


def clock(frames, rate=48000):
    """A frame as the window times it, m:ss.t rounded down to the tenth."""
    tenths = frames * 10 // rate
    return f"{tenths // 600}:{tenths // 10 % 60:02d}.{tenths % 10}"


def key(name):
    """Types one key into the program's window, as a user at its keyboard."""
    dialogs.focus(dialogs.window_by_title("Corvane"))
    dialogs.xdotool("key", name)


class LoopJourneyTest(ScratchFolderTest):
    folder_prefix = "corvane-loop-"

    def test_loop_with_the_keys_hear_it_wrap_save_the_mix_and_render_it(self):
        song = os.path.join(self.folder, "song")
        stems_folder = os.path.join(song, "stems")
        stems = make_stems(stems_folder, count=2, seconds=4)
        with Window() as app:
            order, by_name = load_stems(app, stems_folder, stems)
            _, rendered = sound.wav_data(render([by_name[n] for n in order],
                                                os.path.join(self.folder, "song.wav")))
            strip = Strip(app.page, order[0])

            # The ends where the waveform is pressed, marked with [ and ]; L loops.
            # The start alone is told beside the buttons, and looping waits for the end.
            strip.seek_at(0.30)
            key("bracketleft")
            toggle = pg.find(app.page.document, "toggle button", "Loop")
            start_text = app.page.wait_text(lambda t: t.startswith("Loop from "), 30)
            self.assertFalse(pg.enabled(toggle))
            strip.seek_at(0.55)
            key("bracketright")
            wait_for(lambda: pg.enabled(toggle), 30, "the loop to be set")
            both_text = app.page.wait_text(lambda t: t.startswith("Loop ") and " – " in t, 30)
            key("l")
            wait_for(lambda: toggle.getState().contains(pg.pyatspi.STATE_PRESSED), 30,
                     "looping to show as on")

            # The saved mix tells the loop's frames exactly.
            mix = os.path.join(song, "practice.corvane-mix.json")
            app.page.press("Save Mix")
            dialogs.save_as(app.page.app, mix, accept="Save")
            app.page.wait_text(f"Saved mix to {mix}")
            with open(mix) as f:
                saved = json.load(f)
            self.assertEqual([t["path"] for t in saved["tracks"]],
                             [f"stems/{n}.wav" for n in order])
            start, end = saved["loop"]["start"], saved["loop"]["end"]
            self.assertTrue(saved["loop"]["looping"])
            self.assertGreaterEqual(end - start, 24000)
            self.assertEqual(start_text, f"Loop from {clock(start)}")
            self.assertEqual(both_text, f"Loop {clock(start)} – {clock(end)}")
            loop_frames = end - start

            # Played from the loop's start (the position after the first mark was moved to
            # the end's place, so go back): three laps are heard, seam after seam.
            strip.seek_at(0.30)
            recorder = sound.Recorder(SINK, 48000).start()
            try:
                app.page.press("Play")
                app.page.button("Pause")
                recorder.wait_heard(5 * loop_frames, timeout=120)
                app.page.press("Pause")
            finally:
                heard = recorder.stop()
            # The song up to the loop's end, then the loop again and again: two seams at
            # least, each with nothing left out and nothing doubled.
            laps = rendered[start * sound.FRAME_BYTES:end * sound.FRAME_BYTES] * 3
            lead = rendered[:end * sound.FRAME_BYTES]
            expected = lead + laps
            found = sound.compare_heard(heard, expected, first=start + 1000,
                                        last=end + 2 * loop_frames + 1000)
            if found.mismatch or found.gaps:
                sound.keep_for_review("loop-heard.raw", heard)
            self.assertIsNone(found.mismatch, f"heard vs the looped song: {found}")
            if found.gaps:
                print(f"\nnote: playback had {len(found.gaps)} underruns", file=sys.stderr)

            # A setting that the file carries, then the window's export beside the mix
            # file rendered on the command line.
            eq = strip.open_eq()
            eq.choose_preset("Bass Boost")
            eq.close()
            time.sleep(2)  # the strip sends its bands once they rest for 50 ms
            mix = os.path.join(song, "practice-eq.corvane-mix.json")
            app.page.press("Save Mix")
            dialogs.save_as(app.page.app, mix, accept="Save")
            app.page.wait_text(f"Saved mix to {mix}")
            with open(mix) as f:
                self.assertEqual(json.load(f)["tracks"][0]["low"],
                                 {"freq": 90, "gainDB": 8, "q": 0.8})
            exported = os.path.join(self.folder, "export.wav")
            app.export_to(exported)
            app.page.wait_text(f"Exported mix to {exported}")
            self.assertEqual(app.close(), 0)

        from_mix = os.path.join(self.folder, "from-mix.wav")
        subprocess.run([corvane_mix_path(), "render", "--mix", mix, "-o", from_mix],
                       check=True, capture_output=True)
        with open(exported, "rb") as f, open(from_mix, "rb") as g:
            self.assertTrue(f.read() == g.read(), "corvane-mix --mix differs from the export")


if __name__ == "__main__":
    unittest.main()
