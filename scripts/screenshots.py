"""Walks the program through its screens on a virtual display and saves each one as a PNG,
at 1280x720 and in a narrow 600x900 window. Run by scripts/screenshots."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from quillo_e2e import BackOffice, Program, named, press, set_text  # noqa: E402

BUILD = sys.argv[1]
OUT = sys.argv[2]


def window_id():
    out = subprocess.run(["xdotool", "search", "--name", "^tarvel_app$"], capture_output=True, text=True)
    ids = out.stdout.split()
    if not ids:
        raise SystemExit("screenshots: the program's window was not found")
    return ids[0]


def shoot(name):
    """The window at 1280x720, then narrowed to 600x900, each saved as <name>-<size>.png."""
    wid = window_id()
    for w, h, label in ((1280, 720, "1280x720"), (600, 900, "narrow-600x900")):
        subprocess.run(["xdotool", "windowsize", wid, str(w), str(h)], check=True)
        time.sleep(1.0)  # a frame or two after the resize
        xwd = os.path.join(OUT, f"{name}-{label}.xwd")
        with open(xwd, "wb") as f:
            subprocess.run(["xwd", "-silent", "-id", wid], stdout=f, check=True)
        png = xwd[:-4] + ".png"
        subprocess.run(["/usr/bin/convert", xwd, png], check=True)
        os.remove(xwd)
        print(png)
    subprocess.run(["xdotool", "windowsize", wid, "1280", "720"], check=True)
    time.sleep(0.5)


def main():
    os.makedirs(OUT, exist_ok=True)
    bo = BackOffice(os.path.join(BUILD, "bin", "quillo-backoffice"))
    sim = subprocess.Popen([os.path.join(BUILD, "bin", "quillo-printer-sim"), "--port", "0", "--out",
                            os.path.join(bo.folder, "jobs")], stdout=subprocess.DEVNULL)
    prog = Program(os.path.join(BUILD, "bin", "tarvel_app"))
    try:
        server = prog.wait_for(named("Server URL", "text"), "the setup screen")
        set_text(server, bo.url)
        time.sleep(0.5)
        shoot("setup")

        set_text(prog.wait_for(named("6-digit code from Admin \u2192 Devices", "text"), "code"), bo.pairing_code())
        press(prog.wait_for(named("Connect", "push button"), "Connect"))
        prog.wait_for(named("Who is working?", "label"), "the lock screen")
        time.sleep(0.5)
        shoot("lock")

        press(prog.wait_for(named("Priya Nair", "push button"), "a staff card"))
        prog.wait_for(named("Hi Priya Nair, enter your PIN", "label"), "the PIN pad")
        for digit in "22":
            press(prog.wait_for(named(digit, "push button"), digit))
        time.sleep(0.5)
        shoot("pin")

        for digit in "22":
            press(prog.wait_for(named(digit, "push button"), digit))
        press(prog.wait_for(named("OK", "push button"), "OK"))
        prog.wait_for(named("New Takeaway", "push button"), "the point-of-sale screen")
        time.sleep(0.5)
        shoot("home")
    finally:
        prog.stop()
        sim.terminate()
        bo.stop()


if __name__ == "__main__":
    main()
