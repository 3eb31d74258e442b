"""The USB cradle back end: a module of the program's own, loaded with libftdi1 and libusb at the
first search for cradles, not before the window is on screen; without the module the program
says why once and keeps working with the virtual cradles."""

import os
import pathlib
import unittest

import kite_e2e as k
from kite_case import KiteTestCase
from kite_run import FTDI_MODULE

# What only the USB back end brings into the process.
USB_LIBRARIES = ("libftdi1.so", "libusb-1.0.so", "libudev.so")


def built_with_usb():
    cache = pathlib.Path(os.environ["KITE_BUILD_DIR"]) / "CMakeCache.txt"
    return "KITE_WITH_LIBFTDI:BOOL=ON" in cache.read_text()


def mapped_files(pid):
    """The files mapped into the process, by name."""
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1].rsplit("/", 1)[-1] for line in maps
                if len(line.split()) >= 6}


def loaded(files, name):
    return any(file.startswith(name) for file in files)


@unittest.skipUnless(built_with_usb(), "built without the USB back end (KITE_WITH_LIBFTDI=OFF)")
class CradleBackEndTest(KiteTestCase):
    def test_the_usb_back_end_is_loaded_at_the_first_search(self):
        self.start()
        before = mapped_files(self.program.pid)
        # The first search runs at the window's first one-second tick; a window that came
        # later than that (a very loaded machine) cannot tell what was loaded before it.
        if "Found device:" in self.run_.log.text():
            self.skipTest("the first search ran before the window was found")
        self.assertEqual([name for name in USB_LIBRARIES + (FTDI_MODULE,)
                          if loaded(before, name)], [],
                         "loaded before the first search")
        self.run_.log.wait_for("Opened device: 0", 30)
        after = k.wait_until(
            lambda: (files := mapped_files(self.program.pid)) and loaded(files, FTDI_MODULE)
            and files, 20, "the USB back end's module to be loaded")
        self.assertTrue(loaded(after, "libftdi1.so"), sorted(after))
        self.assertNotIn("USB cradles unavailable", self.run_.log.text())
        self.close_window("Escape")

    def test_without_the_module_the_virtual_cradle_still_works(self):
        (self.run_.program / FTDI_MODULE).unlink()
        self.start()
        self.run_.log.wait_for("Opened device: 0", 30)
        log = self.run_.log.text()
        self.assertEqual(log.count("USB cradles unavailable: "), 1, log)
        self.assertIn(f"{FTDI_MODULE}: cannot open shared object file", log)
        self.assertFalse(loaded(mapped_files(self.program.pid), "libftdi1.so"))
        self.close_window("Escape")


if __name__ == "__main__":
    unittest.main()
