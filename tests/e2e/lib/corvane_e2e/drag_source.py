"""A small GTK window that offers files for dragging, as a file manager does: run as its
own process (`python3 -m corvane_e2e.drag_source X Y FILE...`), it shows a button at (X, Y)
whose drag carries the files as a text/uri-list, and ends once that one drag has ended. A
test drags from it with the real pointer (xdotool) onto the window under test."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TITLE = "Corvane drag source"  # what the tests look for


def main():
    x, y, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    uris = [GLib.filename_to_uri(p, None) for p in paths]
    window = Gtk.Window(title=TITLE)
    window.set_default_size(160, 100)
    button = Gtk.Button(label="Drag me")
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    button.drag_source_add_uri_targets()
    button.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    # One drag, then it is done: the next drop comes from a fresh source.
    button.connect("drag-end", lambda *_: Gtk.main_quit())
    window.add(button)
    window.connect("destroy", Gtk.main_quit)
    window.move(x, y)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
