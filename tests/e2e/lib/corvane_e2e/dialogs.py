"""The GTK file dialogs the program opens, answered the way a user answers them: the open
dialog through its location field and the keyboard (Ctrl+A, Return with xdotool), the save
dialog through its name field and its accept button, both found on the accessibility bus."""
import os
import subprocess

from . import page as pg
from .waiting import wait_for


def xdotool(*args, check=True):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout.strip()


def window_by_title(title, timeout=60.0):
    """The X window id of the visible window titled exactly `title`."""
    def find():
        found = xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
        return found.split()[-1] if found else None
    return wait_for(find, timeout, f"a window titled {title!r}")


def focus(window):
    # No window manager runs under Xvfb: activation may be refused; focus is what counts.
    xdotool("windowactivate", "--sync", window, check=False)
    xdotool("windowfocus", "--sync", window)


def _editable_text(root):
    for node in pg.find_all(root, "text", showing=True):
        try:
            node.queryEditableText()
            return node
        except NotImplementedError:
            continue
    return None


def choose_folder_files(app, folder, title="Load WAV stems", timeout=60.0):
    """In the open dialog of accessible application `app`: goes to `folder` through the
    location field, selects every file listed there (name order) and opens them."""
    select_folder_entries(app, folder, title, timeout)
    xdotool("key", "Return")
    wait_for(lambda: not pg.find_all(app, "file chooser", title, showing=True), timeout,
             f"the {title!r} dialog to close")


def select_folder_entries(app, folder, title="Load WAV stems", timeout=60.0):
    """In the open dialog of accessible application `app`: goes to `folder` through the
    location field (Ctrl+L) and selects everything listed there with Ctrl+A, the files
    and any folders among them."""
    names = {n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))}
    entries = len(os.listdir(folder))
    chooser = pg.find(app, "file chooser", title, timeout, showing=True)
    focus(window_by_title(title, timeout))
    # Ctrl+L opens the location field; typing into it races the dialog's own completion,
    # so the text is set whole and the field activated (what Return does), until the
    # dialog lists the folder's files.
    xdotool("key", "ctrl+l")
    location = wait_for(lambda: _editable_text(chooser), timeout, "the dialog's location field")
    table = pg.find(chooser, "table", "Files", timeout)

    def enter_folder():
        location.queryEditableText().setTextContents(folder.rstrip("/") + "/")
        pg.press(location)
        # In the folder once the path bar shows each of its parts (another folder may hold
        # files of the same names) and its files are listed.
        parts = {p for p in folder.strip("/").split("/") if p}

        def listed():
            bar = {n.name for n in pg.find_all(chooser, "toggle button", showing=True)}
            return parts <= bar and names <= {c.name for c in pg.find_all(table, "table cell")}
        try:
            return wait_for(listed, 5, "the listing")
        except AssertionError:
            return False
    wait_for(enter_folder, timeout, f"the files of {folder} in the dialog", interval=0.2)
    # Ctrl+A selects every file once the list has the keyboard focus; the focus may move
    # a moment after the folder opens, so the selection is tried until it has taken.
    # Each row is several cells (name, size, type, time): every row is selected when at
    # least one cell per file is.
    def select_all():
        table.queryComponent().grabFocus()
        xdotool("key", "ctrl+a")
        try:
            return wait_for(lambda: table.querySelection().nSelectedChildren >= entries, 2,
                            "the selection")
        except AssertionError:
            return False
    wait_for(select_all, timeout, "every file to be selected", interval=0.2)


def cancel(title, timeout=60.0):
    window = window_by_title(title, timeout)
    focus(window)
    xdotool("key", "Escape")


def save_as(app, path, accept="Export", timeout=60.0, wait_closed=True):
    """Types `path` into the save dialog of accessible application `app` and accepts;
    with `wait_closed`, returns once the dialog has gone."""
    chooser = pg.find(app, "file chooser", timeout=timeout, showing=True)
    field = wait_for(lambda: _editable_text(chooser), timeout, "the save dialog's name field")
    field.queryEditableText().setTextContents(path)
    pg.press(pg.find(chooser, "push button", accept, timeout))
    if wait_closed:
        wait_for(lambda: not pg.find_all(app, "file chooser", showing=True), timeout,
                 "the save dialog to close")


def save_with_return(app, path, title, timeout=60.0):
    """Types `path` into the name field of the save dialog titled `title` and answers it
    with Return from the keyboard, as a user does."""
    chooser = pg.find(app, "file chooser", title, timeout, showing=True)
    field = wait_for(lambda: _editable_text(chooser), timeout, "the save dialog's name field")
    field.queryEditableText().setTextContents(path)
    focus(window_by_title(title, timeout))
    field.queryComponent().grabFocus()
    xdotool("key", "Return")
    wait_for(lambda: not pg.find_all(app, "file chooser", title, showing=True), timeout,
             f"the {title!r} dialog to close")
