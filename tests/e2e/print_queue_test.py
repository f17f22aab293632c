"""Printing that never drops a ticket, against the real back office and the printer simulator,
over AT-SPI. The kitchen printer is switched off while T1's KOT is sent: the top bar says "1 ticket
not printed" and the sale goes on; switched on again, the ticket prints within 15 seconds with
nobody touching the terminal. With the printer off again T3's KOT waits and the terminal is killed;
after a restart the ticket prints. Then the printer reports paper out: the notice names it, and the
ticket prints once the paper is back."""
import os
import sys
import time

from quillo_e2e import (BackOffice, PrinterSim, Program, docs, named, pair, press, run, screen_kept_on_failure,
                        set_kitchen_printer, sign_in, wait_until)



def kot_numbers(prog, table):
    """The numbers of the KOTs sent for a table's orders."""
    orders = {o["id"] for o in docs(prog.db, "orders") if o.get("table_name") == table}
    return [k["number"] for k in docs(prog.db, "kots") if k["order_id"] in orders]


def printed(sim, number):
    return [j for j in sim.jobs() if f"KOT {number}\n" in j]


def send_for(prog, table, item):
    """Opens the table, adds the item, sends the KOT and goes back to the tables; the KOT's number."""
    press(prog.wait_for(named(table, "push button"), f"the table {table}"))
    press(prog.wait_for(named(item, "push button"), item))
    wait_until(lambda: any(o.get("table_name") == table for o in docs(prog.db, "orders")), f"{table}'s order stored")
    press(prog.wait_for(named("Send KOT", "push button"), "Send KOT"))
    wait_until(lambda: kot_numbers(prog, table), f"{table}'s KOT stored")
    press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
    return kot_numbers(prog, table)[-1]


def not_printed_button(prog, text, timeout=20):
    return prog.wait_for(named(text, "toggle button"), f"the top bar's {text!r}", timeout)


def main(program, backoffice, printer_sim):
    bo = BackOffice(backoffice)
    folder = os.path.dirname(bo.db)
    control = os.path.join(folder, "printer-control")
    open(control, "w").close()
    sim = PrinterSim(printer_sim, ["--control", control])
    started = []
    try:
        with screen_kept_on_failure():
            _printing(program, bo, sim, control, started)
    finally:
        for prog in started:
            prog.stop()
        sim.stop()
        bo.stop()


def _start(program, data, started):
    prog = Program(program, data=data)
    started.append(prog)
    sign_in(prog, "Ravi Kumar", "3333")
    return prog


def _printing(program, bo, sim, control, started):
    a = Program(program)
    started.append(a)
    pair(a, bo)
    a.stop()
    set_kitchen_printer(a.db, sim.port)
    a = _start(program, a.data, started)

    # The kitchen printer is off: T1's ticket waits, the top bar says so, the sale goes on.
    sim.stop()
    first = send_for(a, "T1", "Dal Makhani")
    not_printed_button(a, "1 ticket not printed")
    press(a.wait_for(named("T2", "push button"), "the table T2"))
    press(a.wait_for(named("Jeera Rice", "push button"), "Jeera Rice"))
    wait_until(lambda: any(o.get("table_name") == "T2" for o in docs(a.db, "orders")), "T2's order taken meanwhile")
    press(a.wait_for(named("Tables", "push button"), "back to the tables"))

    # On again: the ticket prints by itself within 15 seconds.
    sim.restart()
    back = time.time()
    wait_until(lambda: printed(sim, first), f"KOT {first} on paper", timeout=15)
    print(f"print queue: KOT {first} printed {time.time() - back:.1f} s after the printer came back")
    wait_until(lambda: a.app().findChild(named("1 ticket not printed", "toggle button"), retry=False,
                                         requireResult=False) is None, "the top bar's notice gone")

    # Off again, a ticket waiting, and the terminal killed: after the restart the ticket prints.
    sim.stop()
    waiting = send_for(a, "T3", "Dal Makhani")
    not_printed_button(a, "1 ticket not printed")
    a.proc.kill()
    a.proc.wait()
    a.stopped = True
    sim.restart()
    a = _start(program, a.data, started)
    wait_until(lambda: printed(sim, waiting), f"KOT {waiting} printed after the restart", timeout=20)
    assert len(printed(sim, first)) == 1, f"KOT {first} printed again"

    # Paper out: the ticket waits and the notice names the printer; with paper it prints.
    with open(control, "w") as f:
        f.write("paper-out\n")
    third = send_for(a, "T4", "Dal Makhani")
    a.wait_for(named("Kitchen printer: paper out", "label"), "the paper-out notice")
    not_printed_button(a, "1 ticket not printed")
    assert not printed(sim, third), f"KOT {third} counted as printed without paper"
    open(control, "w").close()
    wait_until(lambda: printed(sim, third), f"KOT {third} on paper once the paper is back", timeout=20)
    for number in (first, waiting, third):
        assert len(printed(sim, number)) == 1, f"KOT {number} printed {len(printed(sim, number))} times"
    print(f"print queue: KOTs {first}, {waiting} and {third} each printed once")


if __name__ == "__main__":
    run(lambda binary: main(binary, sys.argv[2], sys.argv[3]), sys.argv[1])
