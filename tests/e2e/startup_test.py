"""The program opens one window named tarvel_app; on an empty data folder it shows the setup screen."""
import sys

from quillo_e2e import Program, named, run


def main(binary):
    prog = Program(binary)
    try:
        frame = prog.wait_for(lambda n: n.roleName == "frame" and n.name == "tarvel_app", "the window")
        heading = prog.wait_for(named("Set up this device", "label"), "the setup screen")
        assert frame.showing, "window is not shown"
        assert heading.showing, "the setup screen is not shown"
        frames = [c for c in prog.app().children if c.roleName == "frame"]
        assert len(frames) == 1, f"expected one window, saw {len(frames)}"
    finally:
        prog.stop()
    print("startup: one window, on the setup screen")


if __name__ == "__main__":
    run(main, sys.argv[1])
