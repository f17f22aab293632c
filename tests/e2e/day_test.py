"""A day at the outlet: two terminals of one outlet against one back office, over AT-SPI. A table
order sent to the kitchen on A shows on B with the same total; B adds to it while A changes a
quantity (one of them merges, both end with the server's lines); A bills it and takes cash and
UPI; B sells a takeaway and accepts a Zomato order; the back office goes away while both keep
selling, comes back, and both queues drain with nothing rejected. At the end the back office's
bills, payments and tickets are exactly those the two terminals issued, no bill number twice."""
import json
import re
import sys

from quillo_e2e import (BackOffice, Program, docs, named, press, query, run, screen_kept_on_failure, set_text,
                        sign_in, wait_until)

CODE_FIELD = "6-digit code from Admin \u2192 Devices"
MERGED = "Order was also changed on another device; changes were merged."


class Terminal:
    def __init__(self, program, bo, name):
        self.name = name
        self.prog = Program(program)
        self.db = self.prog.db
        p = self.prog
        set_text(p.wait_for(named("Server URL", "text"), f"{name}: the setup screen"), bo.url)
        set_text(p.wait_for(named(CODE_FIELD, "text"), f"{name}: the code field"), bo.pairing_code())
        press(p.wait_for(named("Connect", "push button"), f"{name}: Connect"))

    def rows(self, sql):
        return query(self.db, sql)

    def docs(self, table):
        return docs(self.db, table)

    def table_order(self, name):
        return next((o for o in self.docs("orders") if o.get("table_name") == name and o["status"] != "paid"), None)

    def queued(self):
        return self.rows("SELECT COUNT(*) FROM outbox")[0][0]

    def dead(self):
        return self.rows("SELECT COUNT(*) FROM dead")[0][0]

    def find(self, predicate, what, timeout=20):
        return self.prog.wait_for(predicate, f"{self.name}: {what}", timeout)

    def tap(self, name, what=None):
        press(self.find(named(name, "push button"), what or name))

    def pay_all(self):
        """Bill & pay, then the whole amount in cash, then back to the tables."""
        self.tap("Bill & pay")
        self.tap("Complete payment")
        self.tap("New order")


def lines_of(order):
    return sorted((l["name"], l["qty"]) for l in order.get("lines", []))


def backoffice(bo, sql):
    return query(bo.db, sql)


def main(program, backoffice_binary):
    bo = BackOffice(backoffice_binary)
    terminals = []
    try:
        with screen_kept_on_failure():
            _day(program, bo, terminals)
    finally:
        for t in terminals:
            t.prog.stop()
        bo.stop()


def _day(program, bo, terminals):
    a = Terminal(program, bo, "A")
    terminals.append(a)
    b = Terminal(program, bo, "B")
    terminals.append(b)
    sign_in(a.prog, "Ravi Kumar", "3333")
    sign_in(b.prog, "Priya Nair", "2222")

    # A: a table order, sent to the kitchen.
    a.tap("T1")
    a.tap("Dal Makhani")
    a.tap("Jeera Rice")
    a.tap("Send KOT")
    wait_until(lambda: a.queued() == 0, "A's order pushed")

    # B: after a pull, T1 is occupied with the same total.
    a.tap("Tables")
    a_tile = a.find(named("T1", "push button"), "T1")
    wait_until(lambda: re.search(r", \u20b9", a_tile.description), "A's tile total")
    b_tile = b.find(named("T1", "push button"), "T1")
    wait_until(lambda: b_tile.description == a_tile.description, f"B's T1 as A's ({a_tile.description})", timeout=30)

    # Both add to it at once: B a bread, A a papad.
    b.tap("T1")
    a.tap("T1")
    bread = b.find(named("Tandoori Roti", "push button"), "an item")
    papad = a.find(named("Masala Papad", "push button"), "an item")
    press(bread)
    press(papad)
    wait_until(lambda: any(t.prog.app().findChild(named(MERGED, "label"), retry=False, requireResult=False)
                           for t in (a, b)), "the merge notice on one of them", timeout=30)
    server = lambda: json.loads(backoffice(bo, "SELECT doc FROM orders WHERE json_extract(doc, '$.table_id') = 'tbl-t1'")[0][0])
    wait_until(lambda: a.queued() == 0 and b.queued() == 0, "both pushed", timeout=30)
    wait_until(lambda: lines_of(a.table_order("T1")) == lines_of(server()) == lines_of(b.table_order("T1")),
               "both with the server's lines", timeout=30)
    final = lines_of(server())
    assert ("Tandoori Roti", 1) in final and ("Masala Papad", 1) in final, final

    # A bills T1 and takes cash and UPI.
    b.tap("Tables")
    a.tap("Bill & pay")
    set_text(a.find(named("Cash received", "text"), "the cash field"), "100")
    a.tap("Add Cash part")
    press(a.find(named("UPI QR", "radio button"), "the UPI chip"))
    a.tap("Complete payment")
    a.tap("New order")

    # B: a takeaway, and a Zomato order accepted from the inbox.
    b.tap("New Takeaway")
    b.tap("Masala Papad")
    b.pay_all()
    bo.online_order("zomato")
    b.tap("Online & QR orders")
    card = b.find(lambda n: n.name.startswith("Order #") and n.roleName != "label", "the Zomato card", timeout=30)
    press(card.findChild(named("Accept", "push button")))
    wait_until(lambda: "Status: accepted" in [n.name for n in card.findChildren(lambda n: n.roleName == "label")],
               "the Zomato order accepted")
    b.tap("Back")

    # The back office goes away; both keep selling and queue.
    bo.stop()
    for t, item in ((a, "Gobi Manchurian"), (b, "Filter Coffee"), (a, "Lassi")):
        t.tap("New Takeaway")
        t.tap(item)
        if item == "Filter Coffee" or item == "Lassi":
            t.tap("Add")  # the options dialog: no add-on, the default variant
        t.pay_all()
    for t in (a, b):
        t.find(lambda n: re.fullmatch(r"Offline \u00b7 \d+ queued", n.name or ""), "the offline chip", timeout=30)
    bo.restart()
    wait_until(lambda: a.queued() == 0 and b.queued() == 0, "both queues drained", timeout=60)
    assert a.dead() == 0 and b.dead() == 0, "a change was rejected"

    # The books: what the two terminals issued is what the back office holds.
    issued = {inv["number"]: inv["totals"]["total"] for t in (a, b) for inv in t.docs("invoices")}
    numbers = [inv["number"] for t in (a, b) for inv in t.docs("invoices")]
    assert len(numbers) == len(set(numbers)), f"a bill number used twice: {sorted(numbers)}"
    held = dict(backoffice(bo, "SELECT number, json_extract(doc, '$.totals.total') FROM invoices"))
    assert held == issued, f"back office {held} != terminals {issued}"
    paid = sorted((p["id"], p["amount"]) for t in (a, b) for p in t.docs("payments"))
    assert sorted(backoffice(bo, "SELECT id, amount FROM payments")) == paid
    tickets = sorted(k["number"] for t in (a, b) for k in t.docs("kots"))
    assert sorted(n for (n,) in backoffice(bo, "SELECT number FROM kots")) == tickets
    print(f"day: {len(issued)} bills, {len(paid)} payments, {len(tickets)} KOTs on two terminals, books match")


if __name__ == "__main__":
    run(lambda program: main(program, sys.argv[2]), sys.argv[1])
