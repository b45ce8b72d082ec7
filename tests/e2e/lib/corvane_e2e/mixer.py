"""The mixer page's parts as a user finds them: track strips by name with their mute rail,
waveform, gain slider and equaliser button, the equaliser dialog, and the position marker
as it is drawn on the screen."""
import time

from . import page as pg
from . import pointer, screen
from .waiting import wait_for


class Strip:
    """One track strip (the article named after its track)."""

    def __init__(self, page, name):
        self.page, self.name = page, name
        self.node = page.track(name)

    def waveform(self):
        return pg.find(self.node, "push button", "Seek within track")

    def gain_slider(self):
        return pg.find(self.node, "slider", "Gain")

    def gain(self):
        return pg.value(self.gain_slider())

    def muted(self):
        if pg.find_all(self.node, "push button", f"Unmute {self.name}"):
            return True
        if pg.find_all(self.node, "push button", f"Mute {self.name}"):
            return False
        raise AssertionError(f"strip {self.name!r} has no mute rail")

    def toggle_mute(self):
        was = self.muted()
        pg.press(pg.find(self.node, "push button", f"{'Unmute' if was else 'Mute'} {self.name}"))
        wait_for(lambda: self.muted() != was, 30, f"{self.name} to {'un' if was else ''}mute")

    def seek_at(self, fraction):
        """Presses the waveform at `fraction` of its width (the real pointer); returns the
        fraction the page computes from that pixel."""
        x, y, width, height = pg.extents(self.waveform())
        px = x + round(fraction * width)
        pointer.click(px, y + height // 2)
        return (px - x) / width

    def marker_fraction(self):
        """The position marker's place on the waveform as drawn (0 to 1), read from the
        screen: the marker's red shows above the bars in the top part of the drawing."""
        x, y, width, height = pg.extents(self.waveform())
        top, rows = y + max(1, height * 7 // 100), max(1, height * 12 // 100)
        pixbuf = screen.screen_pixels(x, top, width, rows)
        data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
        columns = set()
        for row in range(rows):
            for column in range(width):
                r, g, b = data[row * stride + column * n:row * stride + column * n + 3]
                if r > 150 and r - g > 60 and r - b > 60:
                    columns.add(column)
        if not columns:
            return None
        return (sum(columns) / len(columns)) / width

    def settled_marker(self, still=1.0, timeout=60.0):
        """The marker's place once the drawing has stopped changing for `still` seconds (a
        busy machine paints the page late)."""
        last, since = None, time.monotonic()

        def settled():
            nonlocal last, since
            now = self.marker_fraction()
            if now is None or last is None or abs(now - last) > 1e-9:
                last, since = now, time.monotonic()
                return None
            return now if time.monotonic() - since >= still else None
        return wait_for(settled, timeout, "the marker to settle", interval=0.1)

    def open_eq(self):
        pg.press(pg.find(self.node, None, "Open track EQ"))
        return EqDialog(self.page)


class EqDialog:
    def __init__(self, page):
        self.page = page
        self.node = pg.find(page.document, "dialog", "Track EQ")

    def preset(self, label):
        return pg.find(self.node, "toggle button", label)

    def choose_preset(self, label):
        pg.press(self.preset(label))
        wait_for(lambda: self.preset(label).getState().contains(pg.pyatspi.STATE_PRESSED), 30,
                 f"the {label!r} preset to show as chosen")

    def close(self):
        pg.press(pg.find(self.node, "push button", "Close EQ"))
        wait_for(lambda: not pg.find_all(self.page.document, "dialog", "Track EQ"), 30,
                 "the equaliser dialog to close")
