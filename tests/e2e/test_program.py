"""The program as an owner meets it: subscription information, activation, a refused
activation, no cradle, help without an opener, and closing the window."""

import pathlib
import re
import subprocess
import unittest

import kite_e2e as k
from kite_run import one_transponder
from kite_case import (ACTIVATE, ACTIVATE_DISABLED, ACTIVATE_ENABLED, GOOD, GREEN_DOT, GREY_DOT,
                       OWNER_FORM, OWNER_FORM_ENABLED, RED_DOT, WARNING, KiteTestCase,
                       activate_is, dots_are, status_picture_is, status_picture_is_blank)

# Libraries the network stack and the update's signature check bring, which the window's start
# does without.
NETWORK_LIBRARIES = ("libQt6Network.so", "libgssapi_krb5.so", "libproxy.so", "libcrypto.so")

ALL_GREEN = dict(internet=GREEN_DOT, cradle=GREEN_DOT, transponder=GREEN_DOT,
                 subscription=GREEN_DOT)


class ProgramTest(KiteTestCase):
    def offer_activation(self, web_options=()):
        """Starts with a docked transponder that has days to redeem, waits until Activate is
        offered on the screen, and clicks it."""
        self.start(web_options)
        log = self.run_.log
        log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
        k.wait_until(lambda: re.search(r"-> 1(15|17|21)\)", log.text()), 30, "Activate offered")
        self.window.wait_for_picture(
            lambda image: dots_are(image, **ALL_GREEN) and status_picture_is(image, WARNING)
            and activate_is(image, ACTIVATE_ENABLED),
            20, "green dots, the warning picture and Activate enabled")
        self.window.click(*ACTIVATE)
        self.window.move_mouse(5, 5)
        log.wait_for("CKiteManagerDlg::Activate_Transponder", 20)

    def after_activation(self):
        return self.run_.log.text().split("CKiteManagerDlg::Activate_Transponder", 1)[-1]

    def test_activation_puts_the_days_on_the_transponder(self):
        self.offer_activation()
        # "Your transponder has been activated." stands, without a status picture, also after
        # the subscription information has been read again (everything OK, 116)...
        k.wait_until(lambda: re.search(r"-> 116\)", self.after_activation()), 60,
                     "the activation to finish")
        self.assertIn("activation done 1234567", self.run_.requests())
        self.window.wait_for_picture(
            lambda image: dots_are(image, **ALL_GREEN) and status_picture_is_blank(image)
            and activate_is(image, ACTIVATE_DISABLED),
            20, "the activated transponder, Activate disabled")
        # ...until the owner's next click: then the status shows with its picture.
        self.window.wait_for_picture(
            lambda image: k.near(image.pixel(*OWNER_FORM), OWNER_FORM_ENABLED), 20,
            "the owner form button to be enabled")
        self.window.click(*OWNER_FORM)
        form = self.display.find_window("Notifications", 20, exclude=[self.window])
        form.key("Escape")
        k.wait_until(lambda: not self.display.window_ids("Notifications"), 20,
                     "the form to close")
        self.window.wait_for_picture(
            lambda image: dots_are(image, **ALL_GREEN) and status_picture_is(image, GOOD)
            and activate_is(image, ACTIVATE_DISABLED),
            20, "the good picture and Activate disabled")
        self.close_window("Escape")

    def test_renewing_an_expired_transponder_ends_active(self):
        # Ended ten days ago and disabled: the owner is asked to reactivate (115).
        expired = one_transponder(-10)
        self.start(cradle_options=expired[:-1] + (expired[-1] + ",enabled=0",))
        log = self.run_.log
        k.wait_until(lambda: re.search(r"-> 115\)", log.text()), 60, "the expired transponder")
        self.window.wait_for_picture(
            lambda image: dots_are(image, internet=GREEN_DOT, cradle=GREEN_DOT)
            and activate_is(image, ACTIVATE_ENABLED),
            20, "Activate enabled")
        self.window.click(*ACTIVATE)
        self.window.move_mouse(5, 5)
        log.wait_for("CKiteManagerDlg::Activate_Transponder", 20)
        k.wait_until(lambda: re.search(r"-> 116\)", self.after_activation()), 60,
                     "everything OK after the renewal")
        self.assertIn("activation done 1234567", self.run_.requests())
        # The renewed transponder is active; the success sentence stands, without a picture.
        self.window.wait_for_picture(
            lambda image: dots_are(image, **ALL_GREEN) and status_picture_is_blank(image),
            20, "all dots green")
        self.close_window("Escape")

    def test_a_refused_activation_leaves_the_days_and_offers_activate_again(self):
        self.offer_activation(("--fail-activations",))
        self.run_.log.wait_for("CKiteManagerDlg::ActivationFailed", 60)
        self.assertIn("activation request 1234567 -> type 9", self.run_.requests())
        self.window.wait_for_picture(
            lambda image: dots_are(image, **ALL_GREEN) and status_picture_is(image, WARNING)
            and activate_is(image, ACTIVATE_ENABLED),
            20, "the warning picture and Activate enabled again")
        self.assertNotIn("activation done", self.run_.requests())
        self.assertNotRegex(self.after_activation(), r"-> 116\)")
        self.close_window("close box")

    def test_the_network_libraries_wait_for_the_first_transfer(self):
        """The program starts without the network stack: Qt Network with its TLS, proxy and
        Kerberos libraries comes with the network module at the window's first poll, once the
        window is on screen, and libcrypto only with an update's signature check."""
        needed = subprocess.run(["readelf", "-d", str(self.run_.program / "kite-manager")],
                                capture_output=True, text=True, check=True).stdout
        for library in NETWORK_LIBRARIES:
            self.assertNotIn(library, needed)
        self.start()
        self.run_.log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
        maps = pathlib.Path(f"/proc/{self.program.pid}/maps").read_text()
        self.assertIn("/kite-network.so", maps)
        self.assertIn("libQt6Network.so", maps)
        self.assertNotIn("libcrypto.so", maps)
        self.close_window("Escape")

    def test_without_a_cradle_the_owner_is_asked_to_connect_it(self):
        self.start(cradles=False)
        # Several seconds of searching: the version poll runs every other second.
        k.wait_until(lambda: self.run_.requests().count("/version.php") >= 3, 30,
                     "three version polls")
        self.assertIsNone(self.program.poll(), "the program ended without a cradle")
        statuses = re.findall(r'UpdateStatus: "(.*?) \(', self.run_.log.text())
        self.assertEqual(set(statuses), {"Please connect the cradle to your computer."})
        self.assertNotIn("Opened device", self.run_.log.text())
        self.window.wait_for_picture(
            lambda image: dots_are(image, internet=GREEN_DOT, cradle=RED_DOT,
                                   transponder=GREY_DOT, subscription=GREY_DOT)
            and status_picture_is(image, WARNING) and activate_is(image, ACTIVATE_DISABLED),
            20, "the red cradle dot and the warning picture")
        self.close_window("SIGTERM")

    def test_help_without_an_opener_shows_where_the_help_page_is(self):
        # No xdg-open (nor any other opener) on the program's path, no desktop named.
        empty = self.folder / "no-opener"
        empty.mkdir(parents=True, exist_ok=True)
        self.run_.env = dict(self.run_.env, PATH=str(empty))
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"):
            self.run_.env.pop(name, None)
        self.start(web=False, cradles=False)
        self.window.key("F1")
        box = self.display.find_window("KITE Manager", 20, exclude=[self.window])
        box.wait_for_picture(lambda image: image.share(0, 0, image.width, image.height,
                                                       (0, 0, 0), 4) < 0.5,
                             20, "the box to be painted")
        box.key("Return")
        k.wait_until(lambda: self.display.window_ids("KITE Manager") == [self.window.id], 20,
                     "the box to close")
        self.close_window("Escape")


if __name__ == "__main__":
    unittest.main()
