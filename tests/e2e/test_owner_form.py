"""The owner changes the notification e-mail address in the owner information form; the form
goes away when the transponder does."""

import re
import unittest

import kite_e2e as k
from kite_case import (ACTIVATE_ENABLED, OWNER_FORM, OWNER_FORM_ENABLED, KiteTestCase,
                       activate_is)

# Owner form controls in client pixels (dialog units x 6/4, y 13/8): the e-mail edit's
# middle and its right end, OK, its face, and Cancel.
EMAIL_EDIT = (108 * 6 // 4 + 99, 96 * 13 // 8 + 11)
EMAIL_EDIT_END = (240 * 6 // 4 - 5, 96 * 13 // 8 + 11)
OK = (108 * 6 // 4 + 39, 180 * 13 // 8 + 11)
OK_FACE = (108 * 6 // 4 + 8, 180 * 13 // 8 + 11)
CANCEL = (188 * 6 // 4 + 39, 180 * 13 // 8 + 11)
EDIT_WHITE, OK_ENABLED = (255, 255, 255), (46, 137, 12)

FORM_TITLE = "Notifications"


class OwnerFormTest(KiteTestCase):
    def start_with_owner(self):
        """Starts with a docked transponder and waits for its owner's information."""
        self.start()
        k.wait_until(lambda: re.search(r"-> 117\)", self.run_.log.text()), 60,
                     "the subscription information")

    def open_form(self):
        self.window.wait_for_picture(
            lambda image: k.near(image.pixel(*OWNER_FORM), OWNER_FORM_ENABLED), 20,
            "the owner form button to be enabled")
        self.window.click(*OWNER_FORM)
        form = self.display.find_window(FORM_TITLE, 20, exclude=[self.window])
        # Shown and taking input: the e-mail edit painted, OK enabled.
        form.wait_for_picture(
            lambda image: k.near(image.pixel(*EMAIL_EDIT_END), EDIT_WHITE)
            and k.near(image.pixel(*OK_FACE), OK_ENABLED), 20, "the form to take input")
        return form

    def enter_email(self, form, address):
        form.click(*EMAIL_EDIT)
        form.key("ctrl+a")
        form.type_text(address)

    def wait_closed(self, what):
        k.wait_until(lambda: not self.display.window_ids(FORM_TITLE), 20, what)

    def test_a_new_email_address_reaches_the_service_and_cancel_sends_nothing(self):
        self.start_with_owner()
        log = self.run_.log
        form = self.open_form()
        self.enter_email(form, "not.sent@example.org")
        form.click(*CANCEL)
        self.wait_closed("the form to close on Cancel")

        form = self.open_form()
        self.enter_email(form, "anna.new@example.org")
        form.click(*OK)
        self.wait_closed("the form to close on OK")
        k.wait_until(lambda: "/ownerinfo.php owner of 1234567: Anna Berg, anna.new@example.org, "
                             "language en -> type 4" in self.run_.requests(),
                     20, "the owner message at the service")
        log.wait_for("CKiteManagerDlg::SendSubscriptionInfo", 5)
        self.assertIn('email="anna.new@example.org"', log.text())

        # The window asks for the subscription information again and offers Activate anew.
        k.wait_until(lambda: "subscription query 1234567" in
                     self.run_.requests().split("/ownerinfo.php", 1)[1], 30,
                     "a new subscription query")
        k.wait_until(lambda: "CKiteManagerDlg::ProcessSubscriptionInfo" in
                     log.text().split("SendSubscriptionInfo", 1)[1], 30,
                     "the new subscription information")
        self.assertNotIn("ProcessUnknownError", log.text())
        self.window.wait_for_picture(lambda image: activate_is(image, ACTIVATE_ENABLED), 20,
                                     "Activate enabled")

        requests = self.run_.requests()
        self.assertEqual(requests.count("/ownerinfo.php"), 1, requests)
        self.assertNotIn("not.sent@example.org", requests)
        self.close_window("Escape")

    def test_the_form_closes_when_the_transponder_is_taken_away(self):
        self.start_with_owner()
        form = self.open_form()
        self.enter_email(form, "not.sent@example.org")
        self.run_.cradle_command("undock 1")
        self.wait_closed("the form to close when the transponder is gone")
        self.assertRegex(self.run_.log.text(), r"-> 96\)")
        self.window.wait_for_picture(
            lambda image: not k.near(image.pixel(*OWNER_FORM), OWNER_FORM_ENABLED), 20,
            "the owner form button to be disabled")
        self.assertNotIn("/ownerinfo.php", self.run_.requests())
        self.close_window("close box")


if __name__ == "__main__":
    unittest.main()
