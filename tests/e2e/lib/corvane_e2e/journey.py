"""What the journeys through the window share: a scratch folder of the test's own, and stems
loaded through the window's file dialog."""
import os
import shutil
import tempfile
import unittest


class ScratchFolderTest(unittest.TestCase):
    """A test with `self.folder`, a folder of its own that is removed after it."""

    folder_prefix = "corvane-"

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix=self.folder_prefix)
        self.addCleanup(shutil.rmtree, self.folder, True)


def load_stems(app, folder, stems):
    """Loads every stem of `folder` through the open dialog and waits for their strips.
    Gives the strips' names in their order (the track ids', the order the dialog gave) and
    each name's stem file."""
    app.load_folder(folder)
    app.page.wait_text(f"48000 Hz • {len(stems)} stems")
    order = [strip.name for strip in app.page.tracks()]
    return order, {os.path.basename(p)[:-4]: p for p in stems}
