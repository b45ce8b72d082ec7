"""A practice session in the real window: two sections added with the key M, the second
looped with 2 and Shift+L, the speed trainer turned on from the keyboard from 80 % to
100 % by 10 % every pass, and at the null sink three passes heard at 80, 90 and 100 %,
the Speed slider and the notice line following the trainer; the mix saved with it."""
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from corvane_e2e import dialogs, sound
from corvane_e2e import page as pg
from corvane_e2e.mixer import Strip
from corvane_e2e.waiting import wait_for
from corvane_e2e.window import Window

SINK = os.environ.get("CORVANE_E2E_SINK", "corvane_e2e")
RATE = 48000
SECONDS = 4
# A burst of a tone every half second of the song: the loop of the second section (from
# 2.4 s to the end) holds three, so each pass shows its speed as the time between them.
BURST_EVERY = 0.5


def make_burst_stems(folder):
    """Two stems made by sox: 20 ms of 1 kHz every half second and silence between, and a
    quiet low hum under it."""
    os.makedirs(folder, exist_ok=True)
    bursts = os.path.join(folder, "1-bursts.wav")
    hum = os.path.join(folder, "2-hum.wav")
    common = ["sox", "-D", "-n", "-r", str(RATE), "-c", "2", "-b", "16", "-t", "wavpcm"]
    subprocess.run([*common, bursts, "synth", "0.02", "sine", "1000", "gain", "-6",
                    "pad", "0", str(BURST_EVERY - 0.02), "repeat", str(int(SECONDS / BURST_EVERY) - 1)],
                   check=True, capture_output=True)
    subprocess.run([*common, hum, "synth", str(SECONDS), "sine", "110", "gain", "-40"],
                   check=True, capture_output=True)
    return [bursts, hum]


def key(*names):
    """Keys typed into the program's window, as a user at its keyboard."""
    dialogs.focus(dialogs.window_by_title("Corvane"))
    dialogs.xdotool("key", "--clearmodifiers", *names)


def without_dropouts(heard, shortest=4):
    """The recording without the silences a busy machine leaves where the sound server ran
    dry: runs of at least `shortest` frames of exact zeros, which the hum under the bursts
    never makes."""
    silent = bytes(sound.FRAME_BYTES)
    kept, zeros = [], 0
    for at in range(0, len(heard) // sound.FRAME_BYTES * sound.FRAME_BYTES, sound.FRAME_BYTES):
        frame = heard[at:at + sound.FRAME_BYTES]
        if frame == silent:
            zeros += 1
            continue
        if 0 < zeros < shortest:
            kept.append(silent * zeros)
        zeros = 0
        kept.append(frame)
    return b"".join(kept)


def bursts_heard(heard, threshold=2000, quiet=RATE // 10):
    """The frames of the recording where a burst begins: the first sample above
    `threshold` after `quiet` frames below it."""
    frames = len(heard) // sound.FRAME_BYTES
    found, still = [], quiet
    for frame, (left, _) in enumerate(struct.iter_unpack("<hh", heard[:frames * sound.FRAME_BYTES])):
        if abs(left) < threshold:
            still += 1
            continue
        if still >= quiet:
            found.append(frame)
        still = 0
    return found


class PracticeJourneyTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-practice-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_sections_loop_and_the_trainer_heard_at_80_90_and_100(self):
        stems_folder = os.path.join(self.folder, "stems")
        make_burst_stems(stems_folder)
        with Window() as app:
            page = app.page
            app.load_folder(stems_folder)
            page.wait_text("48000 Hz • 2 stems")
            strip = Strip(page, page.tracks()[0].name)
            timer = lambda: pg.text(pg.find(page.document, "timer", "Position"))

            # Two sections by key where the waveform was pressed; 2 and Shift+L loop the
            # second, from there to the song's end.
            for name, fraction in (("Section 1", 0.25), ("Section 2", 0.6)):
                before = timer()
                strip.seek_at(fraction)
                wait_for(lambda: timer() != before, 30, "the seek to land")
                key("m")
                page.button(name, 30)
            key("2")
            wait_for(lambda: timer().startswith("0:02.4 /"), 30, "the jump to Section 2")
            key("shift+l")
            page.wait_text("Loop 0:02.4 – 0:04.0", 30)

            # The trainer as it starts: from 80 % to 100 % by 10 % every pass; turned on
            # from the keyboard.
            fields = {name: pg.find(page.document, "entry", name, 30)
                      for name in ("From", "To", "Step", "Every")}
            self.assertEqual({name: pg.text(node) for name, node in fields.items()},
                             {"From": "80", "To": "100", "Step": "10", "Every": "1"})
            trainer = pg.find(page.document, "toggle button", "Speed trainer")
            trainer.queryComponent().grabFocus()
            wait_for(lambda: trainer.getState().contains(pg.pyatspi.STATE_FOCUSED), 30,
                     "the trainer's switch to take the keyboard")
            key("space")
            wait_for(lambda: trainer.getState().contains(pg.pyatspi.STATE_CHECKED)
                     or trainer.getState().contains(pg.pyatspi.STATE_PRESSED), 30,
                     "the trainer to show as on")

            speed = pg.find(page.document, "slider", "Speed")
            speeds_seen, told = [], []
            loop_seconds = SECONDS - 2.4
            passes = sum(loop_seconds / s for s in (0.8, 0.9, 1.0))
            recorder = sound.Recorder(SINK, RATE).start()
            try:
                page.press("Play")
                page.button("Pause")

                def follow():
                    now = pg.value(speed)
                    if not speeds_seen or speeds_seen[-1] != now:
                        speeds_seen.append(now)
                    for text in page.paragraphs():
                        if text.startswith("Speed trainer at") and text not in told:
                            told.append(text)
                    return recorder.size() >= int((passes + 0.4) * RATE) * sound.FRAME_BYTES
                wait_for(follow, 120, "three passes to be heard")
                page.press("Pause")
            finally:
                heard = recorder.stop()
            # The slider showed each speed in turn, and the notice line told each.
            self.assertEqual(speeds_seen[-3:], [80, 90, 100], speeds_seen)
            self.assertEqual(told, ["Speed trainer at 80 %", "Speed trainer at 90 %",
                                    "Speed trainer at 100 %"])

            # Three bursts a pass, half a second of the song apart: at 80 % they are
            # 0.625 s apart, at 90 % 0.556 s, at 100 % 0.5 s.
            bursts = bursts_heard(without_dropouts(heard))
            self.assertGreaterEqual(len(bursts), 9, bursts)
            gaps = [b - a for a, b in zip(bursts, bursts[1:])]
            for n, percent in enumerate((80, 90, 100)):
                within = gaps[3 * n:3 * n + 2]
                expected = BURST_EVERY * RATE * 100 / percent
                for gap in within:
                    self.assertAlmostEqual(gap / expected, 1, delta=0.04,
                                           msg=f"pass {n + 1} at {percent} %: {gaps}")

            # The mix keeps the trainer as it was set.
            mix = os.path.join(self.folder, "practice.corvane-mix.json")
            page.press("Save Mix")
            dialogs.save_as(page.app, mix, accept="Save")
            page.wait_text(f"Saved mix to {mix}")
            with open(mix) as f:
                saved = json.load(f)
            self.assertEqual(saved["trainer"],
                             {"on": True, "from": 80, "to": 100, "step": 10, "every": 1})
            self.assertNotIn("countIn", saved)
            self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
