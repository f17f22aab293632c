"""The program opens one window named tarvel_app that shows the loading spinner."""
import sys

from quillo_e2e import Program, run


def main(binary):
    prog = Program(binary)
    try:
        frame = prog.wait_for(lambda n: n.roleName == "frame" and n.name == "tarvel_app", "the window")
        spinner = prog.wait_for(lambda n: n.roleName == "animation" and n.name == "Loading", "the spinner")
        assert frame.showing, "window is not shown"
        assert spinner.showing, "spinner is not shown"
        frames = [c for c in prog.app().children if c.roleName == "frame"]
        assert len(frames) == 1, f"expected one window, saw {len(frames)}"
    finally:
        prog.stop()
    print("startup: window and spinner shown")


if __name__ == "__main__":
    run(main, sys.argv[1])
