"""First start, pairing and sign-in against the real back office, driven over AT-SPI:
the setup screen's defaults, an unreachable server, a wrong and a right pairing code, a wrong
and a right PIN, locking, and unpairing back to the setup screen with a manager's PIN."""
import socket
import sys

from quillo_e2e import BackOffice, Program, named, press, run, set_text, wait_until, window_with

CODE_FIELD = "6-digit code from Admin \u2192 Devices"


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def notice(prog, text):
    return prog.wait_for(named(text, "label"), f'the notice "{text}"')


def connect(prog, server, code):
    set_text(prog.wait_for(named("Server URL", "text"), "the server field"), server)
    set_text(prog.wait_for(named(CODE_FIELD, "text"), "the code field"), code)
    press(prog.wait_for(named("Connect", "push button"), "Connect"))


def enter_pin(prog, pin):
    for digit in pin:
        press(prog.wait_for(named(digit, "push button"), f"key {digit}"))
    press(prog.wait_for(named("OK", "push button"), "OK"))


def main(program, backoffice, default_url):
    bo = BackOffice(backoffice)
    prog = Program(program)
    try:
        server = prog.wait_for(named("Server URL", "text"), "the setup screen")
        assert server.text == default_url, server.text
        assert prog.wait_for(named("Pairing code", "radio button"), "the selector").checked
        prog.wait_for(named("Device name", "text"), "the device name")
        assert prog.wait_for(named("Device name", "text"), "device").text == "Counter 1"

        # Nobody answers: the notice, "Connect" again, and the address is kept for the next start.
        nowhere = f"http://127.0.0.1:{closed_port()}"
        connect(prog, nowhere, "123456")
        notice(prog, "You are offline")
        prog.wait_for(named("Connect", "push button"), "Connect again")
        prog.stop()
        prog = Program(program, data=prog.data)
        wait_until(lambda: prog.wait_for(named("Server URL", "text"), "setup").text == nowhere,
                   "the typed server after a restart")

        # A wrong code: the server's own words; then the printed code pairs the device.
        connect(prog, bo.url, "000000")
        notice(prog, "That pairing code is not valid. Check the code in the back office.")
        prog.wait_for(named("Connect", "push button"), "Connect again")
        connect(prog, bo.url, bo.pairing_code())
        prog.wait_for(named("Who is working?", "label"), "the lock screen")
        for person in ("Arjun Mehta", "Priya Nair", "Ravi Kumar", "Sunita Das"):
            prog.wait_for(named(person, "push button"), person)

        # A wrong PIN clears the digits and keeps the person chosen; the right one signs in.
        press(prog.wait_for(named("Ravi Kumar", "push button"), "Ravi"))
        prog.wait_for(named("Hi Ravi Kumar, enter your PIN", "label"), "the PIN pad")
        enter_pin(prog, "9999")
        notice(prog, "Wrong PIN.")
        prog.wait_for(named("\u00b7\u00b7\u00b7\u00b7", "label"), "an empty mask")
        enter_pin(prog, "3333")
        prog.wait_for(named("New Takeaway", "push button"), "the point-of-sale screen")
        wait_until(lambda: prog.wait_for(named("Lock", "push button"), "Lock").description == "Ravi Kumar",
                   "who is signed in")

        # Lock, then unpair through the menu: it names what it does and takes an owner's or a
        # manager's PIN (only they are listed; "Cancel" leaves everything as it was); then the
        # setup screen with the server that was in use.
        press(prog.wait_for(named("Lock", "push button"), "Lock"))
        prog.wait_for(named("Who is working?", "label"), "the lock screen again")
        for attempt in ("cancel", "approve"):
            press(prog.wait_for(named("Menu", "toggle button"), "the menu"))
            prog.wait_for(named("Unpair device"), "the unpair entry").doActionNamed("click")
            ask, unpair = window_with(prog, named("Unpair", "push button"), "the unpair question")
            assert ask.findChild(named("OK", "push button"), retry=False, requireResult=False) is None
            press(unpair)
            approval, _ = window_with(prog, named("An owner or a manager approves with their PIN.", "label"),
                                      "the approval dialog")
            approval.findChild(named("Unpair device", "label"))
            priya = approval.findChild(named("Priya Nair", "push button"))
            listed = {n.name for n in approval.findChildren(lambda n: n.roleName == "push button" and n.showing)}
            assert "Arjun Mehta" in listed and not {"Ravi Kumar", "Sunita Das"} & listed, listed
            if attempt == "cancel":
                press(approval.findChild(named("Cancel", "push button")))
                wait_until(lambda: not any(w.showing and w.findChild(named("Unpair device", "label"), retry=False,
                                                                     requireResult=False)
                                           for w in prog.app().children), "the approval dialog closed")
                prog.wait_for(named("Who is working?", "label"), "still paired")
                continue
            press(priya)
            for key in "2222":
                press(approval.findChild(named(key, "push button")))
            press(approval.findChild(named("OK", "push button")))
        wait_until(lambda: prog.wait_for(named("Server URL", "text"), "setup").text == bo.url,
                   "the setup screen with the server in use")
    finally:
        prog.stop()
        bo.stop()
    print("setup and lock: defaults, offline, pairing, PINs, lock and unpair")


if __name__ == "__main__":
    run(lambda program: main(program, sys.argv[2], sys.argv[3]), sys.argv[1])
