"""A newer version is offered: the program downloads its installer from the built-in address,
checks the installer's signature, and starts it only when the signature holds.

A test build takes the built-in web service address from KITE_TEST_DEFAULT_WEBSERVER and the
update key from the PEM file named by KITE_TEST_UPDATE_PUBLIC_KEY. The program's settings
name another simulated service, which offers the newer version but serves no installer, so
the download must go to the built-in address.
"""

import os
import shutil
import stat
import subprocess
import unittest

import kite_e2e as k
from kite_case import GREEN_DOT, KiteTestCase, dots_are

# The download dialog's controls in client pixels (dialog units x 6/4, y 13/8): the faces
# of OK and Quit, the start and the end of the progress bar.
OK = (181 * 6 // 4 + 45, 56 * 13 // 8 + 12)
QUIT = (248 * 6 // 4 + 45, 56 * 13 // 8 + 12)
OK_FACE = (181 * 6 // 4 + 4, 56 * 13 // 8 + 12)
BAR_START = (209 * 6 // 4 + 5, 7 * 13 // 8 + 11)
BAR_END = (309 * 6 // 4 - 5, 7 * 13 // 8 + 11)
OK_ENABLED, OK_DISABLED = (46, 137, 12), (36, 77, 25)
BAR_FILLED = (70, 180, 20)  # the brand green of the skin's bars

INSTALLER = "KiteManager_Setup.exe"
PRIVATE = "Update"  # the data folder's 0700 subfolder the installer is started from
VERSION = "9.9.9"  # the version the service announces
# What the signature covers (dialogs/README.md): context, announced version, installer bytes.
CONTEXT = b"KITE Manager update installer\n"
DOWNLOADS = "downloads"  # the simulated service at the built-in address


def ok_enabled(image):
    return k.near(image.pixel(*OK_FACE), OK_ENABLED)


def bar_full(image):
    return k.near(image.pixel(*BAR_START), BAR_FILLED) and k.near(image.pixel(*BAR_END), BAR_FILLED)


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)


class UpdateFiles:
    """The test's signing key (its public half is the program's update key), the installer the
    service at the built-in address serves, and that installer's signature."""

    def __init__(self, folder):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        self.key = folder / "key.pem"
        openssl("genpkey", "-algorithm", "ed25519", "-out", self.key)
        openssl("pkey", "-in", self.key, "-pubout", "-out", folder / "public.pem")
        # A test installer only records that it ran (and with how many arguments), padded to
        # more than 1,000,000 bytes, the least an installer may have. Started through its
        # descriptor, it sees itself as /dev/fd/N: it reports to a file the test names.
        script = b'#!/bin/sh\necho "$#" > "$KITE_TEST_INSTALLER_REPORT"\nexit 0\n#'
        self.installer = script + b"x" * (1000001 - len(script))
        self.served = folder / INSTALLER
        self.signature = folder / (INSTALLER + ".sig")

    def serve(self, installer, signed=None, version=VERSION):
        """Puts the installer the service serves in place, with a signature (by the test key)
        of signed as the given version, or none."""
        self.served.write_bytes(installer)
        self.signature.unlink(missing_ok=True)
        if signed is not None:
            original = self.folder / "signed"
            original.write_bytes(CONTEXT + version.encode() + b"\n" + signed)
            openssl("pkeyutl", "-sign", "-inkey", self.key, "-rawin", "-in", original,
                    "-out", self.signature)


def serve_downloads(case, files, *download_options):
    """Serves the downloads from files by a service at the program's built-in address, started
    with download_options besides."""
    downloads = case.run_.start_web("--installer", files.served, "--installer-sig",
                                    files.signature, *download_options, name=DOWNLOADS)
    case.run_.env["KITE_TEST_DEFAULT_WEBSERVER"] = downloads
    case.run_.env["KITE_TEST_UPDATE_PUBLIC_KEY"] = str(files.folder / "public.pem")
    case.run_.env["KITE_TEST_INSTALLER_REPORT"] = str(case.run_.program / "installer.ran")


def offer_update(case, files, *download_options):
    """Starts the program of a KiteTestCase with a newer version offered, the downloads served
    from files by a service started with download_options besides; returns the download
    dialog once it offers OK, and the log as it was then."""
    serve_downloads(case, files, *download_options)
    case.start(("--version", VERSION))
    dialog = case.display.find_window("KITE Manager", 60, exclude=[case.window])
    log = case.run_.log.text()
    dialog.wait_for_picture(lambda image: ok_enabled(image) and not bar_full(image), 20,
                            "OK offered, no progress bar")
    case.assertEqual(case.run_.requests(DOWNLOADS), "", "a download before OK")
    return dialog, log


class UpdateTest(KiteTestCase):
    def setUp(self):
        super().setUp()
        self.files = UpdateFiles(self.folder / "files")
        self.installer = self.files.installer

    def serve(self, installer, signed=None, version=VERSION):
        self.files.serve(installer, signed, version)

    def offer_update(self):
        return offer_update(self, self.files)

    def data_file(self, name):
        return self.run_.program / name  # a build-tree program keeps its data beside it

    def test_a_signed_installer_is_downloaded_and_started_and_the_program_ends(self):
        self.serve(self.installer, signed=self.installer)
        dialog, log_at_offer = self.offer_update()
        dialog.click(*OK)
        self.assertEqual(self.program.wait(60), 0)

        downloads = self.run_.requests(DOWNLOADS)
        self.assertIn(f"/kitemanager/{INSTALLER} 1000001 bytes", downloads)
        self.assertIn(f"/kitemanager/{INSTALLER}.sig 64 bytes", downloads)
        self.assertNotIn("/kitemanager/", self.run_.requests())
        saved = self.data_file(f"{PRIVATE}/{INSTALLER}")
        self.assertEqual(saved.read_bytes(), self.installer)
        self.assertEqual(stat.S_IMODE(os.stat(saved).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(self.data_file(PRIVATE)).st_mode), 0o700)
        ran = self.data_file("installer.ran")
        k.wait_until(ran.exists, 10, "the installer to run")
        self.assertEqual(ran.read_text().strip(), "0", "the installer got arguments")
        # The centre, which writes the log, stopped before the dialog opened.
        self.assertEqual(self.run_.log.text()[len(log_at_offer):].split(" ", 2)[-1].strip(),
                         "KM log closed.")
        self.assertEqual(k.session_processes(self.program.pid), [])

    def test_a_version_that_is_not_newer_is_never_offered(self):
        """An older version announced (or an equal one written otherwise) is logged once and not
        offered: no dialog, no download, and the window shows the internet as connected."""
        self.serve(self.installer, signed=self.installer, version="1.1.2")
        serve_downloads(self, self.files)
        self.start(("--version", "1.1.2"))
        self.run_.log.wait_for('Announced version "1.1.2" is not newer than 1.1.3: no update', 60)
        self.window.wait_for_picture(lambda image: dots_are(image, internet=GREEN_DOT), 30,
                                     "the internet dot to turn green")
        polls = self.run_.requests().count("/version.php")
        k.wait_until(lambda: self.run_.requests().count("/version.php") >= polls + 2, 30,
                     "two more version polls")
        self.assertEqual(self.display.window_ids("KITE Manager"), [str(self.window.id)],
                         "a window besides the main window")
        self.assertEqual(self.run_.requests(DOWNLOADS), "", "a download")
        self.assertIsNone(self.program.poll(), "the program ended")
        self.assertEqual(self.run_.log.text().count("is not newer than"), 1)
        self.close_window("Escape")

    def test_an_installer_without_a_good_signature_is_never_started(self):
        dialog, _ = self.offer_update()
        tampered = self.installer[:-1] + b"y"
        rows = [
            ("tampered installer", tampered, self.installer, VERSION,
             f"{INSTALLER}.sig 64 bytes", "does not cover this installer"),
            ("signed as another version", self.installer, self.installer, "9.9.8",
             f"{INSTALLER}.sig 64 bytes", "does not cover this installer"),
            ("no signature", self.installer, None, VERSION,
             f"{INSTALLER}.sig -> HTTP 404", "the signature could not be downloaded"),
        ]
        for what, served, signed, version, signature_request, reason in rows:
            with self.subTest(what):
                self.serve(served, signed, version)
                before = self.run_.requests(DOWNLOADS).count(".sig")
                logged = self.run_.log.text().count(reason)
                dialog.click(*OK)
                k.wait_until(lambda: self.run_.requests(DOWNLOADS).count(".sig") > before, 30,
                             "the signature request")
                self.assertIn(signature_request, self.run_.requests(DOWNLOADS))
                # Rejected: the full bar, and OK offered again for another try.
                dialog.wait_for_picture(lambda image: ok_enabled(image) and bar_full(image), 20,
                                        "the download to be rejected")
                self.assertFalse(self.data_file(f"{PRIVATE}/{INSTALLER}").exists(),
                                 "a rejected installer kept")
                self.assertFalse(self.data_file("installer.ran").exists(), "started")
                self.assertIsNone(self.program.poll(), "the program ended")
                # Support can see why in the daily log.
                k.wait_until(lambda: self.run_.log.text().count(reason) > logged, 10,
                             "the refusal's reason in the log")

        dialog.click(*QUIT)
        self.assertEqual(self.program.wait(30), 0)
        self.assertFalse(self.data_file("installer.ran").exists())
        self.assertEqual(k.session_processes(self.program.pid), [])


if __name__ == "__main__":
    unittest.main()
