"""A day at the outlet: two terminals of one outlet against one back office, over AT-SPI. A table
order sent to the kitchen on A shows on B with the same total; B adds to it while A changes a
quantity (one of them merges, both end with the server's lines); A bills it and takes cash and
UPI; B sells a takeaway and accepts a Zomato order; the back office goes away while both keep
selling, comes back, and both queues drain with nothing rejected. A bill left unpaid stays billed
over two sync rounds; during the outage both terminals bill one table (one bill stands, the other
is cancelled with its cash owed back) and the terminal that has not heard of a bill adds a dish to
the billed table (it moves to a new order there, billed in its turn). At the end the back office's
bills, payments and tickets are exactly those the two terminals issued, no bill number twice, no
order with two live bills, and the live bills are exactly the money counted as taken."""
import json
import re
import sys
import time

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


def backoffice(bo, sql, *args):
    return query(bo.db, sql, *args)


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
    wait_until(lambda: "Status: Accepted" in [n.name for n in card.findChildren(lambda n: n.roleName == "label")],
               "the Zomato order accepted")
    b.tap("Back")

    # A: T5 billed and left unpaid ("Later"). Two sync rounds later it is still billed, here, on B
    # and at the back office, and nothing more joins it.
    a.tap("T5")
    a.tap("Dal Makhani")
    a.tap("Bill & pay")
    a.tap("Later")
    a.tap("Tables")
    t5 = lambda: json.loads(backoffice(bo, "SELECT doc FROM orders WHERE json_extract(doc, '$.table_id') = 'tbl-t5'")[0][0])
    wait_until(lambda: a.queued() == 0 and t5()["status"] == "billed", "T5 billed at the back office", timeout=30)
    time.sleep(65)  # two rounds of pulls, which run every 30 s
    assert a.table_order("T5")["status"] == "billed", a.table_order("T5")
    assert b.table_order("T5")["status"] == "billed", b.table_order("T5")
    assert t5()["status"] == "billed"
    assert backoffice(bo, "SELECT COUNT(*) FROM invoices WHERE order_id = ?", t5()["id"])[0][0] == 1

    # Before the outage both terminals know T4 and T6, each sent to the kitchen from A.
    for table in ("T4", "T6"):
        a.tap(table)
        a.tap("Dal Makhani")
        a.tap("Send KOT")
        a.tap("Tables")
    wait_until(lambda: a.queued() == 0, "A's tables pushed")
    wait_until(lambda: b.table_order("T4") and b.table_order("T6"), "B pulled T4 and T6", timeout=40)
    t4_id, t6_id = b.table_order("T4")["id"], b.table_order("T6")["id"]

    # The back office goes away; both keep selling and queue.
    bo.stop()
    # T4 is billed on both: B adds rice and takes cash, A adds a papad and takes cash.
    b.tap("T4")
    b.tap("Jeera Rice")
    b.pay_all()
    a.tap("T4")
    a.tap("Masala Papad")
    a.pay_all()
    # T6: A bills it and is paid; B, which cannot know, adds a dish and sends it to the kitchen.
    a.tap("T6")
    a.pay_all()
    b.tap("T6")
    b.tap("Gobi Manchurian")
    b.tap("Send KOT")
    b.tap("Tables")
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

    # T4: one bill stands; the other terminal's bill is cancelled there and at the back office,
    # and its cash is owed back, not counted.
    t4_bills = backoffice(bo, "SELECT number, status FROM invoices WHERE order_id = ? ORDER BY rowid", t4_id)
    assert [st for _, st in t4_bills] == ["paid", "cancelled"], t4_bills
    loser = b if any(i["number"] == t4_bills[1][0] for i in b.docs("invoices")) else a
    wait_until(lambda: any(i["number"] == t4_bills[1][0] and i["status"] == "cancelled" for i in loser.docs("invoices")),
               f"{loser.name} told its T4 bill was cancelled")
    assert backoffice(bo, "SELECT status FROM payments WHERE invoice_id IN "
                          "(SELECT id FROM invoices WHERE number = ?)", t4_bills[1][0]) == [("refund_due",)]
    # The dish the losing terminal added went to the kitchen: it waits on a new order at T4 there.
    t4_moved = lambda: backoffice(bo, "SELECT id FROM orders WHERE json_extract(doc, '$.moved_from') = ?", t4_id)
    wait_until(lambda: len(t4_moved()) == 1, "the losing terminal's dish on a new order at T4")
    wait_until(lambda: (loser.table_order("T4") or {}).get("id") == t4_moved()[0][0],
               f"the new T4 order on {loser.name}")
    loser.tap("T4")
    loser.pay_all()

    # T6: the paid bill keeps A's lines; B's dish waits on a new order at T6, which B bills.
    t6 = json.loads(backoffice(bo, "SELECT doc FROM orders WHERE id = ?", t6_id)[0][0])
    assert t6["status"] == "paid" and lines_of(t6) == [("Dal Makhani", 1)], t6
    moved = lambda: backoffice(bo, "SELECT id, status FROM orders WHERE json_extract(doc, '$.moved_from') = ?", t6_id)
    wait_until(lambda: len(moved()) == 1, "B's dish on a new order at T6")
    wait_until(lambda: (b.table_order("T6") or {}).get("id") == moved()[0][0], "the new T6 order on B", timeout=40)
    b.tap("T6")
    b.pay_all()
    # T5 is paid at last.
    a.tap("T5")
    press(a.find(lambda n: n.roleName == "push button" and (n.name or "").startswith("Pay \u20b9"), "Pay on T5"))
    a.tap("Complete payment")
    a.tap("New order")
    wait_until(lambda: a.queued() == 0 and b.queued() == 0, "the last bills pushed", timeout=60)
    assert moved()[0][1] == "paid" and t5()["status"] == "paid"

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
    # Nothing counted twice: one live bill per order, the paid bills are the money taken (the
    # unpaid Zomato order is billed and due), and a cancelled bill's money is owed back.
    twice = backoffice(bo, "SELECT order_id FROM invoices WHERE status <> 'cancelled' GROUP BY order_id "
                           "HAVING COUNT(*) > 1")
    assert not twice, f"orders with two live bills: {twice}"
    settled = backoffice(bo, "SELECT COALESCE(SUM(json_extract(doc, '$.totals.total')), 0) FROM invoices "
                             "WHERE status = 'paid'")[0][0]
    taken = backoffice(bo, "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE status = 'success'")[0][0]
    assert settled == taken, f"paid bills {settled} != payments {taken}"
    assert backoffice(bo, "SELECT COUNT(*) FROM payments p JOIN invoices i ON i.id = p.invoice_id "
                          "WHERE i.status = 'cancelled' AND p.status <> 'refund_due'")[0][0] == 0
    assert backoffice(bo, "SELECT COUNT(*) FROM orders WHERE json_extract(doc, '$.table_id') IS NOT NULL "
                          "AND status <> 'paid'")[0][0] == 0
    print(f"day: {len(issued)} bills, {len(paid)} payments, {len(tickets)} KOTs on two terminals, books match")


if __name__ == "__main__":
    run(lambda program: main(program, sys.argv[2]), sys.argv[1])
