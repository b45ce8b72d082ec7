"""Writes PNG pictures of the window in its main states for review (scripts/screenshots):
empty; four stems loaded; playing a loop at 80 % speed two semitones down (the AppStream
screenshot); a track's equaliser open with a preset; three sections, one with a long name;
narrow (700 px), with the sections."""
import os
import sys
import tempfile
import time

from corvane_e2e import dialogs
from corvane_e2e import page as pg
from corvane_e2e import screen
from corvane_e2e.mixer import Strip
from corvane_e2e.stems import make_stems
from corvane_e2e.window import Window


def settle(window, moving=False, timeout=90.0):
    """Waits until the screen shows what the page holds: a busy machine paints the page
    seconds late, so the window is taken once two pictures a second apart are the same
    (while playing the marker never stops: then a few seconds are given instead)."""
    if moving:
        time.sleep(4.0)
        return
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        now = screen.screen_pixels(*screen.placement(window)).get_pixels()
        if now == last:
            return
        last = now
        time.sleep(1.0)


def main(out):
    os.makedirs(out, exist_ok=True)
    stems = os.path.join(tempfile.mkdtemp(prefix="corvane-shots-"), "stems")
    make_stems(stems, count=4, seconds=30)

    def shot(name, moving=False):
        settle(app.window, moving)
        screen.save_png(app.window, os.path.join(out, name))
        print(os.path.join(out, name))
    with Window() as app:
        app.page.wait_text("No stems loaded")
        shot("1-empty.png")

        app.load_folder(stems)
        app.page.wait_text("48000 Hz • 4 stems")
        shot("2-loaded.png")

        # A practice session: a loop over the middle of the song, slower and lower.
        strip = Strip(app.page, app.page.tracks()[0].name)
        for fraction, end in ((0.2, "Loop start"), (0.6, "Loop end")):
            strip.seek_at(fraction)
            app.page.press(end)
        app.page.wait_text(lambda t: t.startswith("Loop 0:"))
        pg.press(pg.find(app.page.document, "toggle button", "Loop"))
        for name, value in (("Speed", 80), ("Key", -2)):
            pg.set_value(pg.find(app.page.document, "slider", name), value)
        strip.seek_at(0.3)
        app.page.press("Play")
        app.page.button("Pause")
        time.sleep(3)
        shot("3-playing.png", moving=True)
        app.page.press("Pause")

        dialog = Strip(app.page, app.page.tracks()[0].name).open_eq()
        dialog.choose_preset("Bass Boost")
        shot("4-eq-bass-boost.png")
        dialog.close()

        first = Strip(app.page, app.page.tracks()[0].name)
        for n, fraction in enumerate((0.05, 0.3, 0.62), start=1):
            first.seek_at(fraction)
            time.sleep(0.5)
            app.page.press("Add section")
            app.page.button(f"Section {n}", 30)
        app.page.press("Rename Section 2")
        time.sleep(0.5)
        dialogs.focus(dialogs.window_by_title("Corvane"))
        dialogs.xdotool("type", "--delay", "30", "The long chorus whose name is cut short")
        dialogs.xdotool("key", "Return")
        app.page.button("Loop The long chorus whose name is cut short", 30)
        shot("5-sections.png")

        screen.resize(app.window, 700, 1200)
        shot("6-narrow-700.png")
        app.close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "screenshots")
