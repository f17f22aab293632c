"""Corrections during service on two terminals of one outlet, against the real back office and
the printer simulator, over AT-SPI. A sends T2's items (one with the note "No onion", which the
KOT prints under it) and voids one with "Wrong item", approved by the manager's PIN: a CANCELLED
ticket prints at that item's station. A moves T2 to the free T5 and merges T6 into it; the kitchen
gets the MOVED tickets, and B, after a pull, shows T5 with every line and T2 and T6 free. A splits
T5 into two bills, each paid on its own under consecutive invoice numbers."""
import sys
import time

from quillo_e2e import (BackOffice, PrinterSim, Program, docs, named, pair, press, query, run, screen_kept_on_failure,
                        set_kitchen_printer, sign_in, wait_until)

MIDDOT = "\u00b7"


def dialog(prog, title, timeout=20):
    """The shown dialog window with this title."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for window in prog.app().children:
            if window.showing and window.name == title:
                return window
        time.sleep(0.2)
    names = [w.name for w in prog.app().children if w.showing]
    raise AssertionError(f"never saw the dialog {title!r} (showing: {names})")


def tap_in(window, name, role="push button"):
    node = window.findChild(named(name, role), retry=True, requireResult=False)
    if node is None:
        raise AssertionError(f"no {role} {name!r} in {window.name!r}")
    press(node)


def orders(prog):
    return docs(prog.db, "orders")


def live_lines(order):
    return sorted((l["name"], l["qty"]) for l in order["lines"] if l.get("status") != "cancelled")


def open_at(prog, table):
    """The open (or billed) order a terminal holds for a table, by the table's name."""
    return next((o for o in orders(prog) if o.get("table_name") == table and o["status"] in ("open", "billed")
                 and not o.get("split_no")), None)


def main(program, backoffice, printer_sim):
    bo = BackOffice(backoffice)
    sim = PrinterSim(printer_sim)
    started = []
    try:
        with screen_kept_on_failure():
            _service(program, bo, sim, started)
    finally:
        for prog in started:
            prog.stop()
        sim.stop()
        bo.stop()


def _service(program, bo, sim, started):
    # A is paired, then started again with its kitchen printer on the simulator.
    a = Program(program)
    started.append(a)
    pair(a, bo)
    a.stop()
    set_kitchen_printer(a.db, sim.port)
    a = Program(program, data=a.data)
    started.append(a)
    b = Program(program)
    started.append(b)
    pair(b, bo)
    sign_in(a, "Ravi Kumar", "3333")
    sign_in(b, "Priya Nair", "2222")

    # T6 first: its rice goes to the kitchen.
    press(a.wait_for(named("T6", "push button"), "the table T6"))
    press(a.wait_for(named("Jeera Rice", "push button"), "Jeera Rice"))
    wait_until(lambda: open_at(a, "T6"), "T6's order stored")
    press(a.wait_for(named("Send KOT", "push button"), "Send KOT"))
    sim.wait_jobs(1, "T6's ticket")
    press(a.wait_for(named("Tables", "push button"), "back to the tables"))

    # T2: dal (kitchen) with "No onion", bread (tandoor) and a soda (bar).
    press(a.wait_for(named("T2", "push button"), "the table T2"))
    for item in ("Dal Makhani", "Tandoori Roti", "Fresh Lime Soda"):
        press(a.wait_for(named(item, "push button"), item))
    wait_until(lambda: len((open_at(a, "T2") or {}).get("lines", [])) == 3, "three lines stored")
    press(a.wait_for(named("Note for Dal Makhani", "push button"), "the dal's note button"))
    note = dialog(a, "Note for Dal Makhani")
    tap_in(note, "No onion")
    tap_in(note, "Save")
    wait_until(lambda: any(l.get("notes") == "No onion" for l in open_at(a, "T2")["lines"]), "the note stored")
    press(a.wait_for(named("Send KOT", "push button"), "Send KOT"))
    jobs = sim.wait_jobs(4, "T2's three tickets")
    kitchen = next(j for j in jobs[1:] if "Dal Makhani" in j)
    below = kitchen.split("Dal Makhani", 1)[1].splitlines()[1]
    assert below.endswith("* No onion"), kitchen

    # The bread was wrong: voided with a reason, approved by the manager's PIN.
    press(a.wait_for(named("Void Tandoori Roti", "push button"), "the bread's Void"))
    ask = dialog(a, "Void item")
    tap_in(ask, "Wrong item")
    tap_in(ask, "Void")
    approval = dialog(a, "Manager approval")
    tap_in(approval, "Priya Nair")
    for key in "2222":
        tap_in(approval, key)
    tap_in(approval, "OK")
    jobs = sim.wait_jobs(5, "the cancellation ticket")
    cancelled = jobs[4]
    for text in ("CANCELLED", "TANDOOR - Table T2", "1 x Tandoori Roti", "Reason: Wrong item"):
        assert text in cancelled, f"{text!r} not on the ticket:\n{cancelled}"
    voided = next(l for l in open_at(a, "T2")["lines"] if l["name"] == "Tandoori Roti")
    assert voided["status"] == "cancelled" and voided["void_reason"] == "Wrong item", voided
    assert voided["approved_by"] == "usr-priya", voided

    # T2 moves to the free T5: the kitchen and the bar hear of it (the tandoor has nothing left).
    press(a.wait_for(named("More", "toggle button"), "the order's menu"))
    press(a.wait_for(named("Move table", "push button"), "Move table"))
    tap_in(dialog(a, "Move table"), "T5")
    jobs = sim.wait_jobs(7, "two MOVED tickets")
    moved = [j for j in jobs[5:] if "Items of table T2 now go to table T5." in j]
    assert len(moved) == 2, "\n---\n".join(jobs[5:])
    wait_until(lambda: open_at(a, "T5") and not open_at(a, "T2"), "T2's order at T5")

    # T6 merges into T5, after a confirmation naming both.
    press(a.wait_for(named("Tables", "push button"), "back to the tables"))
    press(a.wait_for(named("T6", "push button"), "the table T6"))
    press(a.wait_for(named("More", "toggle button"), "the order's menu"))
    press(a.wait_for(named("Move table", "push button"), "Move table"))
    tap_in(dialog(a, "Move table"), "T5")
    tap_in(dialog(a, "Merge"), "Merge")
    jobs = sim.wait_jobs(8, "the MOVED ticket of T6")
    assert "Items of table T6 now go to table T5." in jobs[7], jobs[7]
    wait_until(lambda: not open_at(a, "T6"), "T6 free on A")
    want = [("Dal Makhani", 1), ("Fresh Lime Soda", 1), ("Jeera Rice", 1)]
    assert live_lines(open_at(a, "T5")) == want, open_at(a, "T5")

    # B, after its next pull, shows the same: T5 with every line, T2 and T6 free.
    wait_until(lambda: a.db and query(a.db, "SELECT COUNT(*) FROM outbox")[0][0] == 0, "A's changes pushed", 30)
    wait_until(lambda: open_at(b, "T5") and live_lines(open_at(b, "T5")) == want and not open_at(b, "T2")
               and not open_at(b, "T6"), "B with T5 whole and T2 and T6 free", timeout=30)
    for table, state in (("T5", "occupied"), ("T2", "free"), ("T6", "free")):
        tile = b.wait_for(named(table, "push button"), f"B's tile {table}")
        wait_until(lambda: (state == "free") == ("\u20b9" not in tile.description),
                   f"B's tile {table} {state} ({tile.description!r})", timeout=30)

    # A splits the rice off T5: two bills, each paid on its own, numbered one after the other.
    press(a.wait_for(named("Tables", "push button"), "back to the tables"))
    press(a.wait_for(named("T5", "push button"), "the table T5"))
    press(a.wait_for(named("More", "toggle button"), "the order's menu"))
    press(a.wait_for(named("Split bill", "push button"), "Split bill"))
    split = dialog(a, "Split bill")
    tap_in(split, "Jeera Rice", "check box")
    tap_in(split, "Split")
    wait_until(lambda: any(o.get("split_no") == 2 for o in orders(a)), "the split part stored")
    press(a.wait_for(named("Bill & pay", "push button"), "Bill & pay"))
    press(a.wait_for(named("Complete payment", "push button"), "Complete payment"))
    press(a.wait_for(named("New order", "push button"), "the receipt"))
    part = a.wait_for(lambda n: n.roleName == "push button" and n.name.startswith(f"T5 {MIDDOT} 2"),
                      "the split part on the home screen")
    press(part)
    press(a.wait_for(named("Bill & pay", "push button"), "Bill & pay of the part"))
    press(a.wait_for(named("Complete payment", "push button"), "Complete payment of the part"))
    press(a.wait_for(named("New order", "push button"), "the part's receipt"))
    wait_until(lambda: len([i for i in docs(a.db, "invoices") if i["status"] == "paid"]) == 2, "two paid bills")
    numbers = sorted(i["number"] for i in docs(a.db, "invoices"))
    seqs = [int(n.rsplit("/", 1)[1]) for n in numbers]
    assert seqs[1] == seqs[0] + 1, numbers
    bills = {i["order_id"]: live_lines({"lines": i["lines"]}) for i in docs(a.db, "invoices")}
    assert sorted(bills.values()) == [[("Dal Makhani", 1), ("Fresh Lime Soda", 1)], [("Jeera Rice", 1)]], bills
    print(f"corrections: void, move, merge and split on A, seen on B; bills {numbers[0]} and {numbers[1]}")


if __name__ == "__main__":
    run(lambda binary: main(binary, sys.argv[2], sys.argv[3]), sys.argv[1])
