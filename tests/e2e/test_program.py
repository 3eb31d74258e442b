"""The program as an owner meets it: subscription information, activation, exit."""

import re
import unittest

import kite_e2e as k
from kite_case import ACTIVATE, KiteTestCase


class ProgramTest(KiteTestCase):
    def test_activation_puts_the_days_on_the_transponder(self):
        program = self.start()
        log = self.run_.log
        log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
        k.wait_until(lambda: re.search(r"-> 1(15|17|21)\)", log.text()), 30, "Activate offered")

        self.window.click(*ACTIVATE)
        log.wait_for("CKiteManagerDlg::Activate_Transponder", 20)
        k.wait_until(lambda: re.search(r"-> 116\)", log.text().split("Activate_Transponder")[-1]),
                     60, "the activation to finish")
        self.assertIn("activation done 1234567", self.run_.requests())

        self.window.key("Escape")
        self.assertEqual(program.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
