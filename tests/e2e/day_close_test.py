"""The day's close against the real back office and the printer simulator, over AT-SPI. A terminal
signs in and gives its opening cash, sells two tables paid in cash, takes cash out for vegetables,
prints an X report (in the simulator's jobs), then closes the day with the cash counted ten rupees
short: the Z REPORT job shows the difference -10.00, the back office holds the Z report with the
figures it works out itself, and a second close says the day is already closed."""
import json
import subprocess
import sys

from quillo_e2e import (BackOffice, PrinterSim, Program, docs, named, pair, press, query, run, screen_kept_on_failure,
                        set_kitchen_printer, set_text, sign_in, wait_until, window_with)


def shown(name, role):
    return lambda n: n.name == name and n.roleName == role and n.showing


def day_docs(prog, kind):
    return [d for d in docs(prog.db, "day_docs") if d["kind"] == kind]


def jobs_with(sim, text):
    return [j for j in sim.jobs() if text in j]


def sell(prog, table, item):
    """A table's item billed and paid in full, the way the cashier does it."""
    press(prog.wait_for(named(table, "push button"), f"the table {table}"))
    press(prog.wait_for(named(item, "push button"), item))
    press(prog.wait_for(named("Bill & pay", "push button"), "Bill & pay"))
    press(prog.wait_for(named("Complete payment", "push button"), "Complete payment"))
    press(prog.wait_for(named("New order", "push button"), "the receipt"))


def main(program, backoffice, printer_sim):
    bo = BackOffice(backoffice)
    sim = PrinterSim(printer_sim)
    started = []
    try:
        with screen_kept_on_failure():
            _day(program, bo, sim, started)
    finally:
        for prog in started:
            prog.stop()
        sim.stop()
        bo.stop()


def _day(program, bo, sim, started):
    a = Program(program)
    started.append(a)
    pair(a, bo)
    a.stop()
    # The bill printer and the kitchen printer are the simulator.
    set_kitchen_printer(a.db, sim.port)
    printer = '{"kind": "network", "address": "127.0.0.1", "port": %d, "paperWidth": 80}' % sim.port
    query(a.db, "INSERT OR REPLACE INTO kv (k, v) VALUES ('printer:receipt', ?)", printer)
    a = Program(program, data=a.data)
    started.append(a)

    # The first sign-in of the day asks the opening cash.
    sign_in(a, "Ravi Kumar", "3333", opening="2000")
    assert day_docs(a, "opening")[0]["amount"] == 200000, day_docs(a, "opening")

    # Two tables sold and paid in cash.
    sell(a, "T1", "Dal Makhani")
    sell(a, "T2", "Jeera Rice")
    wait_until(lambda: len([i for i in docs(a.db, "invoices") if i["status"] == "paid"]) == 2, "two paid bills")
    cash = sum(p["amount"] for p in docs(a.db, "payments") if p["method"] == "cash" and p["status"] == "success")
    assert cash > 0, docs(a.db, "payments")

    # Cash out for vegetables, from the settings' Day close.
    press(a.wait_for(named("Printers & settings", "push button"), "the settings button"))
    press(a.wait_for(shown("Cash out", "push button"), "Cash out"))
    window, amount = window_with(a, named("Amount", "text"), "the cash out dialog")
    set_text(amount, "150")
    press(window.findChild(named("Vegetables", "push button"), retry=True))
    press(window.findChild(named("Save", "push button"), retry=True))
    wait_until(lambda: day_docs(a, "cash_out"), "the cash out stored")
    assert day_docs(a, "cash_out")[0]["reason"] == "Vegetables", day_docs(a, "cash_out")

    # The X report: on paper and on screen.
    press(a.wait_for(shown("Print X report", "push button"), "Print X report"))
    wait_until(lambda: jobs_with(sim, "X REPORT"), "the X report on paper")
    window, close = window_with(a, named("Close", "push button"), "the X report on screen")
    press(close)
    x = jobs_with(sim, "X REPORT")[0]
    assert "Cash out" in x and "Expected cash" in x, x

    # Everything synced, so the close needs nobody's approval; then the count, ten rupees short.
    wait_until(lambda: query(a.db, "SELECT COUNT(*) FROM outbox")[0][0] == 0, "the day's changes synced", 30)
    expected = 200000 + cash - 15000
    press(a.wait_for(shown("Close day", "push button"), "Close day in the settings"))
    counted = a.wait_for(shown("Cash counted", "text"), "the close-day screen")
    set_text(counted, f"{(expected - 1000) / 100:.2f}")
    a.wait_for(lambda n: n.showing and n.roleName == "label" and n.name.startswith("Difference")
               and "10.00" in n.name, "the difference shown as typed")
    closers = [n for n in a.app().findChildren(shown("Close day", "push button"))]
    press(closers[-1])
    wait_until(lambda: day_docs(a, "z_report"), "the Z report stored")
    z = day_docs(a, "z_report")[0]
    assert z["cash"]["difference"] == -1000 and z["cash"]["expected"] == expected, z["cash"]
    wait_until(lambda: jobs_with(sim, "Z REPORT"), "the Z report on paper")
    paper = jobs_with(sim, "Z REPORT")[0]
    difference = next(line for line in paper.splitlines() if "Difference" in line)
    assert difference.split()[-1] == "-10.00", paper
    assert z["number"] in paper, paper

    # The back office holds it, with the same figures it works out from the day's documents.
    wait_until(lambda: query(a.db, "SELECT COUNT(*) FROM outbox")[0][0] == 0, "the Z report synced", 30)
    device = json.loads(query(a.db, "SELECT v FROM kv WHERE k = 'boot'")[0][0])["device"]["id"]
    held = json.loads(subprocess.run([bo.binary, "--db", bo.db, "day-report", device, z["business_day"]],
                                     check=True, capture_output=True, text=True).stdout)
    assert held["z_report"]["number"] == z["number"], held
    assert held["z_report"]["cash"]["difference"] == -1000, held["z_report"]["cash"]
    assert held["figures"] == z["report"], (held["figures"], z["report"])
    assert held["z_report"]["flags"] == [], held["z_report"]["flags"]

    # A second close of the same day is refused.
    press(a.wait_for(shown("Back", "push button"), "back from the Z report"))
    press(a.wait_for(shown("Close day", "push button"), "Close day in the settings again"))
    a.wait_for(shown("This day is already closed", "label"), "the day already closed")
    assert len(day_docs(a, "z_report")) == 1
    print(f"day close: X report printed, {z['number']} closed ten rupees short and held by the back office")


if __name__ == "__main__":
    run(lambda binary: main(binary, sys.argv[2], sys.argv[3]), sys.argv[1])
