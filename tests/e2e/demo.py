"""The demo: KITE Manager against the simulated web service and one simulated cradle with a
docked transponder that has 30 days to redeem.

With a display the program is left to the user, and the simulators stop when it ends.
Without one, the same tour runs under Xvfb: it waits for the subscription information,
clicks Activate, waits for the new end date, switches the language to German, saves a
screenshot at each stage and prints the log's last lines. Exit status 0 only if the tour
succeeded.
"""

import os
import re
import pathlib
import sys
import time

import kite_e2e as k
from kite_run import KiteRun, one_transponder

# Client coordinates of the main window's controls (dialog units x 6/4, y 13/8).
ACTIVATE = (281 * 6 // 4 + 80, 273 * 13 // 8 + 12)
LANGUAGE_LIST = (394 * 6 // 4 + 60, 21 * 13 // 8 + 10)


def tour(run, shots):
    window = run.display.find_window("KITE Manager", 30)
    display = run.display

    def shot(name):
        time.sleep(0.5)  # let the window paint what the log already says
        path = shots / f"{name}.png"
        window.crop(display.screenshot()).save_png(path)
        print(f"  screenshot: {path}")

    print("waiting for the subscription information ...")
    run.log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
    # Status 115, 117 or 121: days to redeem, Activate offered.
    k.wait_until(lambda: re.search(r"-> 1(15|17|21)\)", run.log.text()), 30,
                 "Activate to be offered")
    shot("1-subscription")

    print("activating ...")
    window.click(*ACTIVATE)
    run.log.wait_for("CKiteManagerDlg::Activate_Transponder", 20)
    shot("2-activating")
    # Success: the transponder reports its new end date, and the days are used up (116).
    k.wait_until(lambda: re.search(r"-> 116\)", run.log.text().split("Activate_Transponder")[-1]),
                 60, "the activation to finish")
    shot("3-activated")

    print("switching to German ...")
    window.click(*LANGUAGE_LIST)
    time.sleep(0.5)
    window.key("Down")
    window.key("Return")
    k.wait_until(lambda: 'language="1031"' in run.settings(), 20, "the language to be saved")
    shot("4-german")
    return True


def main():
    build = pathlib.Path(sys.argv[1])
    folder = pathlib.Path(sys.argv[2])
    headless = not os.environ.get("DISPLAY")
    processes = k.Processes(folder / "xvfb") if headless else None
    display = k.Display(processes) if headless else None
    try:
        with KiteRun(build, folder / "run", display) as run:
            if not headless:
                run.env = dict(os.environ, XDG_RUNTIME_DIR=str(run.runtime))
            run.start_web()
            run.start_cradles(*one_transponder())
            run.write_settings()
            program = run.start_program()
            print(f"KITE Manager runs from {run.program}, web service {run.web_url}")
            if not headless:
                program.wait()
                return 0
            shots = folder / "screenshots"
            shots.mkdir(parents=True, exist_ok=True)
            try:
                ok = tour(run, shots)
            except k.Timeout as error:
                print(f"demo: {error}")
                ok = False
            print("\nlast lines of the daily log:")
            print(run.log.tail(25))
            print(f"\nscreenshots in {shots}")
            return 0 if ok else 1
    finally:
        if processes:
            processes.stop_all()


if __name__ == "__main__":
    sys.exit(main())
