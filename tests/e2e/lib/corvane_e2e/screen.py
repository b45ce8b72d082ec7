"""The program's X window: its size, its pixels, pictures of it, and the close request a
window manager sends when the user closes it."""
import ctypes
import subprocess

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

from .waiting import wait_for  # noqa: E402


def window_of(pid, title="Corvane", timeout=60.0):
    """The X window id (an int) of process `pid`'s visible window titled `title`."""
    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                "--name", f"^{title}$"], capture_output=True, text=True)
        ids = found.stdout.split()
        return int(ids[-1]) if ids else None
    return wait_for(find, timeout, f"a visible window {title!r} of pid {pid}")


def geometry(window):
    """(width, height) as xwininfo reports them."""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          check=True).stdout
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return int(fields["Width"]), int(fields["Height"])


def _display():
    display = Gdk.Display.get_default()
    if display is None:
        Gdk.init([])
        display = Gdk.Display.get_default()
    return display


def _foreign(window):
    return GdkX11.X11Window.foreign_new_for_display(_display(), window)


def screen_pixels(x, y, width, height):
    """A GdkPixbuf of a rectangle of the whole screen (desktop coordinates)."""
    root = _display().get_default_screen().get_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, x, y, width, height)
    if pixbuf is None:
        raise AssertionError(f"cannot read the screen at {x},{y} {width}x{height}")
    return pixbuf


def pixels(window, x=0, y=0, width=None, height=None):
    """The window's pixels as a GdkPixbuf (the whole window by default)."""
    foreign = _foreign(window)
    w = width if width is not None else foreign.get_width() - x
    h = height if height is not None else foreign.get_height() - y
    pixbuf = Gdk.pixbuf_get_from_window(foreign, x, y, w, h)
    if pixbuf is None:
        raise AssertionError(f"cannot read the pixels of window {window}")
    return pixbuf


def pixel(window, x, y):
    """(red, green, blue) at (x, y) in the window."""
    data = pixels(window, x, y, 1, 1).get_pixels()
    return data[0], data[1], data[2]


def placement(window):
    """(x, y, width, height) of the window on the screen, as the X server has it now."""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          check=True).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return tuple(int(fields[k].strip()) for k in ("Absolute upper-left X",
                                                   "Absolute upper-left Y", "Width", "Height"))


def save_png(window, path):
    # Read from the screen at the window's current place: a foreign GDK window keeps the
    # size it had when first looked at, so a resized window would be cut or padded.
    screen_pixels(*placement(window)).savev(path, "png", [], [])


_xlib = None


def _x():
    global _xlib
    if _xlib is None:
        _xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
        _xlib.XOpenDisplay.restype = ctypes.c_void_p
        _xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        _xlib.XInternAtom.restype = ctypes.c_ulong
        _xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        _xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.c_long, ctypes.c_void_p]
        _xlib.XFlush.argtypes = [ctypes.c_void_p]
        _xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return _xlib


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
    x = _x()
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = protocols
        event.client.format = 32
        event.client.data[0] = delete
        event.client.data[1] = 0  # CurrentTime
        x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x.XFlush(display)
    finally:
        x.XCloseDisplay(display)


def resize(window, width, height):
    # No --sync: without a window manager the confirmation may never come; callers wait
    # for the size they asked for.
    subprocess.run(["xdotool", "windowsize", str(window), str(width), str(height)],
                   check=True, capture_output=True)
    wait_for(lambda: geometry(window) == (width, height), 30, f"the window at {width}x{height}")
