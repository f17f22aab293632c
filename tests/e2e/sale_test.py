"""A whole dine-in sale on screen against the real back office and the printer simulator, over
AT-SPI: three items from three kitchen stations, one KOT per station on paper, a 12.5 % discount
that the manager approves with her PIN, "Bill & pay" printing the bill once, cash and UPI taken in
two parts (the UPI QR read back from the screen's pixels) and the cash drawer opened, the receipt
screen, the e-bill shared on WhatsApp through the system's link opener, a second copy printed as
DUPLICATE, and the invoice and both payments at the back office, whose e-bill page the receipt's
link opens. Pairing, and at the end a second sale from signing in to the receipt, are done with
the keyboard alone: Tab, Space, Enter and typed text, pressed through the X server."""
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

from quillo_e2e import (BackOffice, Keyboard, PrinterSim, Program, docs, inr, named, press, query, run,
                        screen_kept_on_failure, set_text, sign_in, wait_until, window_with)

CODE_FIELD = "6-digit code from Admin \u2192 Devices"
ITEMS = ["Dal Makhani", "Tandoori Roti", "Fresh Lime Soda"]  # kitchen, tandoor and bar


def uri_component(text):
    """encodeURIComponent: the characters it leaves alone are these."""
    return urllib.parse.quote(text, safe="-_.!~*'()")


class LinkCatcher:
    """The desktop's handler for https links, as a link opener finds it: a .desktop entry that is
    the default for x-scheme-handler/https and writes each link it is given to a file."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quillo-e2e-links-")
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "opened.txt")
        script = os.path.join(self.folder, "catch.sh")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.log}'\n")
        os.chmod(script, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "quillo-link-catcher.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Link catcher\nNoDisplay=true\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/https;\n")
        config = os.path.join(self.folder, "config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=quillo-link-catcher.desktop\n")
        self.env = {"XDG_CONFIG_HOME": config}

    def opened(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class LocalData:
    """The terminal's own database, read (and, while the program is stopped, written) directly."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "in.quillo.pos", "pos.db")

    def rows(self, table):
        return docs(self.path, table)

    def kv(self, key):
        rows = query(self.path, "SELECT v FROM kv WHERE k = ?", key)
        return json.loads(rows[0][0]) if rows else None

    def set_kv(self, key, value):
        query(self.path, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", key, json.dumps(value))

    def order(self, table_name):
        return next((o for o in self.rows("orders") if o.get("table_name") == table_name), None)


def screen_codes(prog):
    """Every QR code the program's windows show, read from their pixels. Each window is captured
    on its own: a dialog has a visual of its own that a capture of the whole screen leaves black."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(prog.proc.pid)],
                         capture_output=True, text=True).stdout.split()
    codes = []
    for wid in ids:
        shot = tempfile.mktemp(suffix=".png")
        xwd = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True)
        if xwd.returncode != 0:
            continue  # the window went away meanwhile
        subprocess.run(["/usr/bin/convert", "xwd:-", shot], input=xwd.stdout, check=True)
        out = subprocess.run(["zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", shot],
                             capture_output=True, text=True)
        os.unlink(shot)
        codes += out.stdout.splitlines()
    return codes


def local_server(links):
    return LocalData(links.data).kv("server")


def backoffice_rows(bo, sql, *args):
    return query(bo.db, sql, *args)


def main(program, backoffice, printer_sim):
    bo = BackOffice(backoffice)
    sim = PrinterSim(printer_sim)
    links = LinkCatcher()
    started = []

    def start():
        started.append(Program(program, data=links.data, env=links.env))
        return started[-1]

    try:
        with screen_kept_on_failure():
            number, total = _sale(start, bo, sim, links)
    finally:
        for prog in started:
            prog.stop()
        sim.stop()
        bo.stop()
    print(f"sale: {number} for {inr(total)} in cash and UPI, 3 KOTs, the bill once and a DUPLICATE, "
          "shared and pushed")


def _sale(start, bo, sim, links):
    # Pairing with the keyboard alone: the server field has the focus, Tab reaches the code field
    # and then "Connect", and Space presses it.
    prog = start()
    keys = Keyboard(prog)
    server = prog.wait_for(named("Server URL", "text"), "the setup screen")
    keys.into("^tarvel_app$")
    keys.focus_on(server)
    keys.press("ctrl+a")
    keys.type(bo.url)
    code = prog.wait_for(named(CODE_FIELD, "text"), "the code field")
    keys.tab_to(code, most=4)
    keys.type(bo.pairing_code())
    connect = prog.wait_for(named("Connect", "push button"), "Connect")
    keys.tab_to(connect, most=1)
    keys.press("space")
    prog.wait_for(named("Ravi Kumar", "push button"), "the lock screen")
    assert local_server(links) == bo.url
    prog.stop()

    # The counter's printer takes bills and opens the drawer; the kitchen printer takes KOTs.
    local = LocalData(links.data)
    printer = {"kind": "network", "address": "127.0.0.1", "port": sim.port, "paperWidth": 80}
    local.set_kv("printer:receipt", dict(printer, drawer=True))
    local.set_kv("printer:kitchen", dict(printer, drawer=False))
    prog = start()
    # The day starts with its opening cash, so the keyboard sign-in later is asked nothing.
    sign_in(prog, "Ravi Kumar", "3333", opening="1000")

    # Three items of three stations at T3, sent to the kitchen: a ticket for each station.
    press(prog.wait_for(named("T3", "push button"), "the table T3"))
    prog.wait_for(named("Table T3", "label"), "the order's title")
    for item in ITEMS:
        press(prog.wait_for(named(item, "push button"), item))
    wait_until(lambda: len((local.order("T3") or {}).get("lines", [])) == 3, "three lines stored")
    press(prog.wait_for(named("Send KOT", "push button"), "Send KOT"))
    kots = sim.wait_jobs(3, "three KOTs")
    for item in ITEMS:
        holding = [k for k in kots if item in k]
        assert len(holding) == 1, f"{item} printed on {len(holding)} tickets:\n" + "\n---\n".join(kots)

    # 12.5 % is more than a cashier may give: the manager approves it with her PIN.
    press(prog.wait_for(named("Discount", "push button"), "the discount button"))
    dialog, percent = window_with(prog, named("Percent", "text"), "the discount dialog")
    set_text(percent, "12.5")
    reason = dialog.findChild(named("Reason (required)", "combo box"))
    reason.select_child(0)  # the outlet asks a reason of every discount
    press(dialog.findChild(named("Apply", "push button")))
    approval, priya = window_with(prog, named("Priya Nair", "push button"), "the approval dialog")
    press(priya)
    for key in "2222":
        press(approval.findChild(named(key, "push button")))
    press(approval.findChild(named("OK", "push button")))
    wait_until(lambda: local.order("T3").get("discount_bps") == 1250, "the discount stored")
    order = local.order("T3")
    assert order.get("discount_approved_by") == "usr-priya", order

    # "Bill & pay" issues the bill, prints it once and asks for the money.
    press(prog.wait_for(named("Bill & pay", "push button"), "Bill & pay"))
    pay, _ = window_with(prog, named("Later", "push button"), "the pay dialog")
    wait_until(lambda: local.rows("invoices"), "the invoice stored")
    invoice = local.rows("invoices")[0]
    number, total = invoice["number"], invoice["totals"]["total"]
    bills = sim.wait_jobs(4, "the bill")[3:]
    assert number in bills[0] and "DUPLICATE" not in bills[0], bills[0]

    # ₹100 in cash, the rest by UPI: the QR on screen asks for exactly the rest.
    cash_part = 10000
    upi_part = total - cash_part
    amount = pay.findChild(named("Cash received", "text"))
    set_text(amount, "100")
    press(pay.findChild(named("Add Cash part", "push button")))
    wait_until(lambda: len(local.rows("payments")) == 1, "the cash part stored")
    press(pay.findChild(named("UPI QR", "radio button")))
    expected_upi = ("upi://pay?pa=spiceroute%40okaxis&pn=" + uri_component(_outlet(local)["name"])
                    + f"&am={upi_part // 100}.{upi_part % 100:02d}&cu=INR")
    qr = pay.findChild(lambda n: n.name.startswith("upi://pay?"), retry=True)
    wait_until(lambda: qr.name.startswith(expected_upi), f"the QR for {expected_upi}", timeout=10)
    wait_until(lambda: qr.name in screen_codes(prog), "the QR read from the screen", timeout=10)
    press(pay.findChild(named("Complete payment", "push button")))

    # The receipt screen.
    prog.wait_for(named("Paid " + inr(total), "label"), "the receipt screen")
    payments = local.rows("payments")
    assert sorted((p["method"], p["amount"]) for p in payments) == [("cash", cash_part), ("upi_static", upi_part)]
    # A cash part in the bill: its completion opens the drawer, with nothing printed.
    pulse = sim.wait_jobs(5, "the drawer opened")[4]
    assert "[drawer pulse" in pulse and number not in pulse, pulse

    # Sharing asks for the number, then hands WhatsApp's link to the desktop.
    press(prog.wait_for(named("Share e-bill on WhatsApp", "push button"), "the share button"))
    ask, phone = window_with(prog, named("Customer WhatsApp number", "text"), "the number dialog")
    set_text(phone, "98765 43210")
    press(ask.findChild(named("Share", "push button")))
    invoice = local.rows("invoices")[0]
    ebill = bo.url.rstrip("/") + "/b/" + invoice["public_token"]
    message = (f"Thank you for visiting {_outlet(local)['name']}!\nBill {number}: {inr(total)}\n"
               f"View your GST bill: {ebill}")
    expected_share = "https://wa.me/919876543210?text=" + uri_component(message)
    wait_until(lambda: links.opened() == [expected_share], "the WhatsApp link opened", timeout=10)

    # A second copy says so.
    press(prog.wait_for(named("Print bill", "push button"), "Print bill"))
    again = sim.wait_jobs(6, "the second copy")[5]
    assert number in again and "DUPLICATE" in again and "[drawer pulse" not in again, again
    assert sum(number in job for job in sim.jobs()) == 2

    # The back office has the bill, both parts and the three tickets; the receipt's e-bill
    # code opens its page of this bill.
    wait_until(lambda: backoffice_rows(bo, "SELECT number FROM invoices") == [(number,)], "the invoice pushed")
    wait_until(lambda: sorted(backoffice_rows(bo, "SELECT amount FROM payments")) == sorted(
        [(cash_part,), (upi_part,)]), "both payments pushed")
    wait_until(lambda: len(backoffice_rows(bo, "SELECT id FROM kots")) == 3, "the KOTs pushed")
    code = prog.wait_for(lambda n: n.name == ebill, "the e-bill code on the receipt")
    with urllib.request.urlopen(code.name, timeout=10) as page:
        html = page.read().decode()
    assert page.status == 200 and number in html and inr(total) in html, html[:2000]

    press(prog.wait_for(named("New order", "push button"), "New order"))
    prog.wait_for(named("T3", "push button"), "the tables again")
    _keyboard_sale(prog, local)
    return number, total


def _keyboard_sale(prog, local):
    """Lock, sign in, sell and take the money with Tab, Space, Enter and typed digits only."""
    keys = Keyboard(prog)
    keys.into("^tarvel_app$")
    keys.tab_to(prog.wait_for(named("Lock", "push button"), "Lock"), back=True)
    keys.press("space")
    prog.wait_for(named("Who is working?", "label"), "the lock screen")
    keys.tab_to(prog.wait_for(named("Ravi Kumar", "push button"), "Ravi's card"), most=6)
    keys.press("space")
    keys.focus_on(prog.wait_for(named("Hi Ravi Kumar, enter your PIN"), "the PIN pad"))
    keys.type("3333")
    keys.press("Return")
    quick = prog.wait_for(named("New Counter", "push button"), "the point-of-sale screen")
    keys.tab_to(quick)
    keys.press("space")

    # Typing finds the dish; Tab reaches its tile and Space adds it; Tab reaches "Bill & pay".
    keys.focus_on(prog.wait_for(named("Search menu", "text"), "the menu's search"))
    keys.type("papad")
    keys.tab_to(prog.wait_for(named("Masala Papad", "push button"), "the tile"), most=20)
    keys.press("space")
    wait_until(lambda: any(l.get("name") == "Masala Papad" for o in local.rows("orders")
                           if o.get("order_type") == "counter" for l in o.get("lines", [])), "the line stored")
    keys.tab_to(prog.wait_for(named("Bill & pay", "push button"), "Bill & pay"), most=40)
    keys.press("space")

    # The pay dialog opens on cash with the due in the field: Enter takes it.
    window_with(prog, named("Complete payment", "push button"), "the pay dialog")
    keys.into("^Bill ")
    keys.press("Return")
    receipt = prog.wait_for(named("New order", "push button"), "the receipt")
    order = next(o for o in local.rows("orders") if o.get("order_type") == "counter")
    invoice = next(i for i in local.rows("invoices") if i.get("order_id") == order["id"])
    paid = [p for p in local.rows("payments") if p.get("invoice_id") == invoice["id"]]
    assert [(p["method"], p["amount"]) for p in paid] == [("cash", invoice["totals"]["total"])], paid
    keys.into("^tarvel_app$")
    keys.tab_to(receipt, most=6)
    keys.press("Return")
    prog.wait_for(named("T3", "push button"), "the tables after the keyboard's sale")


def _outlet(local):
    return local.kv("boot")["outlet"]


if __name__ == "__main__":
    run(lambda program: main(program, sys.argv[2], sys.argv[3]), sys.argv[1])
