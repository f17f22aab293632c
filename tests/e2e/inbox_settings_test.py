"""The online-orders inbox and the settings screen against the real back office and the printer
simulator, over AT-SPI: the kitchen printer is set up in its dialog and prints a test page; an
online order of each channel appears while the inbox is open; a Swiggy order is accepted (its
KOT prints) and taken through its delivery steps; another is rejected with a typed reason (its card then says so); a
table QR order for a billed table is refused with a notice; "Sync now" says when the back office
is away, and empties the queue once it is back."""
import re
import sys

from quillo_e2e import (BackOffice, PrinterSim, Program, named, press, query, run, screen_kept_on_failure, set_text,
                        sign_in, wait_until, window_with)

CODE_FIELD = "6-digit code from Admin \u2192 Devices"


def not_label(name):
    """The widget (a tile, a card) known by this name, not the label inside it that reads the same."""
    return lambda n: n.name == name and n.roleName != "label"


def texts(node):
    return [n.name for n in node.findChildren(lambda n: n.roleName == "label")]


def online_row(bo, number):
    rows = query(bo.db, "SELECT status, doc FROM online_orders WHERE json_extract(doc, '$.number') = ?", number)
    return rows[0] if rows else None


def main(program, backoffice, printer_sim):
    bo = BackOffice(backoffice)
    sim = PrinterSim(printer_sim)
    prog = Program(program)
    try:
        with screen_kept_on_failure():
            _walk(prog, bo, sim)
    finally:
        prog.stop()
        sim.stop()
        bo.stop()
    print("inbox and settings: printer set and tested, four channels, accept through delivery, reject, "
          "billed-table refusal, Sync now offline and back")


def _walk(prog, bo, sim):
    set_text(prog.wait_for(named("Server URL", "text"), "the setup screen"), bo.url)
    set_text(prog.wait_for(named(CODE_FIELD, "text"), "the code field"), bo.pairing_code())
    press(prog.wait_for(named("Connect", "push button"), "Connect"))
    sign_in(prog, "Ravi Kumar", "3333")

    # The kitchen printer is set to the simulator in its dialog, then tested.
    press(prog.wait_for(named("Printers & settings", "push button"), "the settings button"))
    kitchen = prog.wait_for(not_label("Kitchen printer"), "the kitchen printer's tile")
    assert "No printer" in texts(kitchen), texts(kitchen)
    test = kitchen.findChild(named("Test", "push button"), retry=False, requireResult=False)
    assert test is None or not test.visible, "a Test button with no printer"
    press(kitchen.findChild(named("Change", "push button")))
    dialog, connection = window_with(prog, named("Connection", "combo box"), "the printer dialog")
    connection.select_child(1)  # None, Network (LAN/Wi-Fi), USB
    set_text(dialog.findChild(named("IP address, e.g. 192.168.1.50", "text"), retry=True), " 127.0.0.1 ")
    set_text(dialog.findChild(named("Port", "text")), str(sim.port))
    press(dialog.findChild(named("Save", "push button")))
    line = f"Network 127.0.0.1:{sim.port} \u00B7 80 mm"
    wait_until(lambda: line in texts(kitchen), line)
    press(kitchen.findChild(named("Test", "push button")))
    job = sim.wait_jobs(1, "the test page")[0]
    assert "Test print OK" in job and "Quillo" in job, job
    press(prog.wait_for(named("Back", "push button"), "back from the settings"))

    # T5 is billed (and left unpaid) before its guests scan the table's QR code.
    press(prog.wait_for(named("T5", "push button"), "the table T5"))
    press(prog.wait_for(named("Dal Makhani", "push button"), "an item"))
    press(prog.wait_for(named("Bill & pay", "push button"), "Bill & pay"))
    pay, later = window_with(prog, named("Later", "push button"), "the pay dialog")
    press(later)
    press(prog.wait_for(named("Tables", "push button"), "back to the tables"))

    # The inbox is open while the orders arrive: each shows within one round of fetches.
    press(prog.wait_for(named("Online & QR orders", "push button"), "the inbox button"))
    prog.wait_for(named("No new orders. This screen checks every 10 seconds.", "label"), "the empty inbox")
    accept_me = bo.online_order("swiggy", "--paid")
    reject_me = bo.online_order("swiggy")
    zomato = bo.online_order("zomato")
    store = bo.online_order("store")
    qr = bo.online_order("qr", "--table", "T5")
    cards = {}
    for number in (accept_me, reject_me, zomato, store, qr):
        cards[number] = prog.wait_for(not_label(f"Order #{number}"), f"the card of #{number}", timeout=25)
    assert "SWIGGY" in texts(cards[accept_me]) and "ZOMATO" in texts(cards[zomato]), texts(cards[zomato])
    assert "Table QR \u00B7 T5" in texts(cards[qr]), texts(cards[qr])
    assert any(t.startswith("Online \u00B7 ") for t in texts(cards[store])), texts(cards[store])
    # How each is paid, in words.
    assert "Payment: Pay at table" in texts(cards[qr]), texts(cards[qr])
    assert "Payment: Cash on delivery" in texts(cards[store]), texts(cards[store])
    assert "Payment: Paid online" in texts(cards[accept_me]), texts(cards[accept_me])

    # Accepted: its KOT reaches the kitchen printer, then it moves on step by step.
    jobs = len(sim.jobs())
    press(cards[accept_me].findChild(named("Accept", "push button")))
    sim.wait_jobs(jobs + 1, "the accepted order's KOT")
    card = cards[accept_me]
    wait_until(lambda: "Status: Accepted" in texts(card), f"#{accept_me} accepted on its card: {texts(card)}")
    # The card says each step in words, never the code the back office keeps.
    steps = (("Food ready", "ready", "Food ready"), ("Picked up", "out_for_delivery", "Out for delivery"),
             ("Delivered", "completed", "Completed"))
    for step, status, words in steps:
        button = card.findChild(lambda n: n.name == step and n.roleName == "push button" and n.visible, retry=True)
        press(button)
        wait_until(lambda: online_row(bo, accept_me)[0] == status, f"#{accept_me} {status} at the back office")
        wait_until(lambda: f"Status: {words}" in texts(card), f"the card at {words}")
    wait_until(lambda: not [n for n in card.findChildren(lambda n: n.roleName == "push button") if n.visible],
               "no button on a delivered order")

    # Rejected with a reason of the cashier's own; the card leaves the list.
    press(cards[reject_me].findChild(named("Reject", "push button")))
    ask, reason = window_with(prog, named("Reject order", "text"), "the reject dialog")
    assert reason.text == "Item not available", reason.text
    set_text(reason, "Out of biryani")
    press(ask.findChild(named("Reject", "push button")))
    wait_until(lambda: online_row(bo, reject_me)[0] == "rejected", "the rejection at the back office")
    assert "Out of biryani" in online_row(bo, reject_me)[1]
    # The back office keeps finished orders in the inbox for the rest of the service, so the card
    # stays, saying so, with nothing left to press.
    rejected = cards[reject_me]
    wait_until(lambda: "Status: Rejected" in texts(rejected), "the rejected card")
    assert not [n for n in rejected.findChildren(lambda n: n.roleName == "push button") if n.visible]

    # A QR order for a table whose bill is printed is refused, and says why.
    press(cards[qr].findChild(named("Accept", "push button")))
    prog.wait_for(named("Table T5's bill is already printed.", "label"), "the billed-table notice")
    assert online_row(bo, qr)[0] == "pending"
    press(prog.wait_for(named("Back", "push button"), "back from the inbox"))

    # With the back office away, "Sync now" says so and shows what waits.
    bo.stop()
    press(prog.wait_for(named("New Takeaway", "push button"), "New Takeaway"))
    press(prog.wait_for(named("Masala Papad", "push button"), "an item"))
    press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
    press(prog.wait_for(named("Printers & settings", "push button"), "the settings button"))
    press(prog.wait_for(named("Sync now", "push button"), "Sync now"))
    prog.wait_for(named("You are offline", "label"), "the offline notice")
    waiting = prog.wait_for(lambda n: n.roleName == "label" and re.fullmatch(r"[1-9]\d* changes waiting to sync", n.name),
                            "the changes waiting")
    bo.restart()
    press(prog.wait_for(named("Sync now", "push button"), "Sync now"))
    wait_until(lambda: waiting.name == "0 changes waiting to sync", "the queue empty", timeout=30)
    prog.wait_for(lambda n: n.roleName == "label" and re.fullmatch(r"Last sync \d\d/\d\d \d\d:\d\d", n.name),
                  "the last sync time")


if __name__ == "__main__":
    run(lambda program: main(program, sys.argv[2], sys.argv[3]), sys.argv[1])
