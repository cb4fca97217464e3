# "Scan with Vodazedad" in the Files (Nautilus) context menu, through nautilus-python.
# Runs "vodazedad --scan -- PATH..." with the chosen local files and folders; the
# windowed program hands them to its running window, if there is one.
import os
import subprocess

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Nautilus  # noqa: E402

PROGRAM = "/usr/bin/vodazedad"


def _local_paths(files):
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []  # something not on a local file system: no entry at all
        paths.append(path)
    return paths


class VodazedadScanMenu(GObject.GObject, Nautilus.MenuProvider):
    def _scan(self, _menu, paths):
        # Paths go as separate arguments: blanks, ";" and any bytes stay as they are.
        subprocess.Popen([PROGRAM, "--scan", "--", *paths], close_fds=True, start_new_session=True)

    # Nautilus 43 and later pass (files); older ones (window, files).
    def get_file_items(self, *args):
        files = args[-1]
        if not files or not os.access(PROGRAM, os.X_OK):
            return []
        paths = _local_paths(files)
        if not paths:
            return []
        item = Nautilus.MenuItem(
            name="VodazedadScanMenu::Scan",
            label="Scan with Vodazedad",
            tip="Scan the chosen files and folders for viruses",
        )
        item.connect("activate", self._scan, paths)
        return [item]

    def get_background_items(self, *args):
        return None
