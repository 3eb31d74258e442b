"""The computer sleeps and wakes with the program open: the login manager's PrepareForSleep
comes from kite-logind-sim on a private bus that is the program's system bus."""

import unittest

import kite_e2e as k
from kite_case import GREEN_DOT, KiteTestCase, dots_are

ALL_GREEN = dict(internet=GREEN_DOT, cradle=GREEN_DOT, transponder=GREEN_DOT,
                 subscription=GREEN_DOT)
SEARCH = "CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(0)"
SUBSCRIPTION_REQUEST = "Request SubscriptionInfo, attempt"


class SleepTest(KiteTestCase):
    def cradle(self, command):
        """Runs a cradle simulator command and waits until it is done."""
        output = lambda: self.run_.processes.output("kite-cradle-sim")
        done = f"{command}: done"
        count = output().count(done)
        self.run_.cradle_command(command)
        k.wait_until(lambda: output().count(done) > count, 20, f"the simulator to {command}")

    def test_after_a_wake_up_the_cradle_is_searched_read_and_polled_again(self):
        self.run_.start_system_bus()
        self.run_.start_logind()
        self.start()
        log = self.run_.log
        log.wait_for("CPowerMonitor: following sleep and wake-up on the system bus", 30)
        log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
        self.window.wait_for_picture(lambda image: dots_are(image, **ALL_GREEN), 20,
                                     "every dot green before the sleep")

        self.run_.logind_command("sleep")
        log.wait_for("PBT_APMSUSPEND - nPowerEvent: 4, nEventData: 0 -> EPWRS_PREP_FOR_SLEEP", 20)
        log.wait_for("CComCenter::ProcessTimer - EPWRS_PREP_FOR_SLEEP -> NOT Close Device", 20)
        asleep_at = len(log.text())
        # While the computer sleeps the cradle loses its power and the transponder is taken out.
        self.cradle("undock 1")
        self.cradle("unplug 1")
        # Asleep, the centre notices none of it: the window still shows the transponder.
        k.wait_until(lambda: log.text()[asleep_at:].count("ProcessTimer - EPWRS_SLEEPING") >= 6,
                     30, "six ticks asleep")
        self.assertNotIn(SEARCH, log.text()[asleep_at:], "searched while asleep")
        self.assertTrue(dots_are(self.window.screenshot(), **ALL_GREEN),
                        "the window changed while the computer slept")
        polls_before = self.run_.requests().count("/version.php")

        self.cradle("plug 1")
        self.run_.logind_command("wake")
        log.wait_for("PBT_APMRESUMESUSPEND - nPowerEvent: 7, nEventData: 0 -> "
                     "EPWRS_RESUME_FROM_SLEEP", 20)
        woken_at = len(log.text())
        after_wake = lambda: log.text()[woken_at:]
        # The cradle is searched for and opened again; the transponder taken out while the
        # computer slept shows as gone.
        k.wait_until(lambda: SEARCH in after_wake(), 30, "a search after the wake-up")
        self.window.wait_for_picture(
            lambda image: dots_are(image, cradle=GREEN_DOT)
            and not dots_are(image, transponder=GREEN_DOT),
            30, "the cradle back and the transponder gone")

        # Docked again, it is read and its subscription asked for again.
        requests_before = self.run_.requests().count("subscription")
        self.cradle("dock 1")
        k.wait_until(lambda: SUBSCRIPTION_REQUEST in after_wake(), 30,
                     "a subscription request after the wake-up")
        k.wait_until(lambda: self.run_.requests().count("subscription") > requests_before, 30,
                     "the service asked for the subscription again")
        self.window.wait_for_picture(lambda image: dots_are(image, **ALL_GREEN), 30,
                                     "every dot green again")
        self.assertGreater(self.run_.requests().count("/version.php"), polls_before,
                           "the version poll runs after the wake-up")
        self.close_window("Escape")


if __name__ == "__main__":
    unittest.main()
