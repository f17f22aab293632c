"""Walks the program through its screens on a virtual display and saves each one as a PNG,
at 1280x720 and in a narrow 600x900 window; the screens a cashier meets first (lock, PIN, cart,
receipt) also at 800x600. Run by scripts/screenshots."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from quillo_e2e import BackOffice, Program, named, press, set_text  # noqa: E402

BUILD = sys.argv[1]
OUT = sys.argv[2]


def window_id():
    out = subprocess.run(["xdotool", "search", "--name", "^tarvel_app$"], capture_output=True, text=True)
    ids = out.stdout.split()
    if not ids:
        raise SystemExit("screenshots: the program's window was not found")
    return ids[0]


def resize(wid, w, h):
    # The layout changes with the width after the first resize; the second one then fits.
    for _ in range(2):
        subprocess.run(["xdotool", "windowsize", wid, str(w), str(h)], check=True)
        time.sleep(0.7)


def capture(wid, png, crop=None):
    xwd = png[:-4] + ".xwd"
    with open(xwd, "wb") as f:
        subprocess.run(["xwd", "-silent", "-id", wid], stdout=f, check=True)
    args = ["/usr/bin/convert", xwd] + (["-crop", crop, "+repage"] if crop else []) + [png]
    subprocess.run(args, check=True)
    os.remove(xwd)


# The sizes of the screens a cashier meets first: a common laptop, a small terminal, a tablet
# held upright.
FIRST_SCREENS = ((1280, 720), (800, 600), (600, 900))


def size_label(w, h):
    return "1280x720" if (w, h) == (1280, 720) else f"narrow-{w}x{h}"


def shoot(name, narrow=(600, 900), sizes=None):
    """The window at 1280x720, then narrowed (600x900 unless told), or at each of `sizes`; each
    saved as <name>-<size>.png."""
    wid = window_id()
    for w, h in sizes or ((1280, 720), narrow):
        resize(wid, w, h)
        png = os.path.join(OUT, f"{name}-{size_label(w, h)}.png")
        capture(wid, png)
        print(png)
    resize(wid, 1280, 720)


def visible_window(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"], capture_output=True,
                         text=True)
    ids = out.stdout.split()
    return ids[-1] if ids else None


def shoot_cart(prog, name):
    """The cart at each of the first screens' sizes: beside the menu when the window is wide, in
    its sheet over the window (opened from the cart bar, then closed again) when it is narrow."""
    wid = window_id()
    for w, h in FIRST_SCREENS:
        resize(wid, w, h)
        png = os.path.join(OUT, f"{name}-{size_label(w, h)}.png")
        if w >= 900:
            capture(wid, png)
        else:
            press(prog.wait_for(lambda n: n.roleName == "push button" and "View cart" in n.name, "the cart bar"))
            for _ in range(50):
                sheet = visible_window("Cart")
                if sheet:
                    break
                time.sleep(0.1)
            time.sleep(1.0)
            geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", sheet], capture_output=True, text=True,
                                 check=True).stdout
            pos = dict(line.split("=", 1) for line in geo.split())
            x, y = max(0, (w - int(pos["WIDTH"])) // 2), max(0, (h - int(pos["HEIGHT"])) // 2)
            subprocess.run(["xdotool", "windowmove", sheet, str(x), str(y)], check=True)
            time.sleep(0.5)
            capture(wid, png)
            sheet_png = os.path.join(OUT, f"{name}-sheet.png")
            capture(sheet, sheet_png)
            # The sheet is shown as the display draws it: its colours without its alpha channel.
            subprocess.run(["/usr/bin/convert", png, "(", sheet_png, "-alpha", "off", ")", "-geometry", f"+{x}+{y}",
                            "-composite", png], check=True)
            os.remove(sheet_png)
            # Escape puts the sheet away.
            subprocess.run(["xdotool", "mousemove", "--window", sheet, "20", "20"], check=True)
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            for _ in range(50):
                if not visible_window("Cart"):
                    break
                time.sleep(0.1)
            else:
                raise SystemExit("screenshots: the cart sheet did not close")
        print(png)
    resize(wid, 1280, 720)


def shoot_dialog(name, title, narrow=None):
    """The program's window with the dialog titled `title` over it, at 1280x720 and, when asked, in
    a narrow window too. The dialog is a window of its own with a visual of its own, so it is
    captured on its own and laid over the window."""
    wid = window_id()
    sizes = [(1280, 720, "1280x720")] + ([(narrow[0], narrow[1], f"narrow-{narrow[0]}x{narrow[1]}")] if narrow else [])
    for w, h, label in sizes:
        if narrow:
            resize(wid, w, h)
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                              "^" + title.replace("(", "\\(").replace(")", "\\)") + "$"], capture_output=True, text=True)
        ids = out.stdout.split()
        pos = None
        if ids:
            geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[-1]], capture_output=True,
                                 text=True, check=True).stdout
            pos = dict(line.split("=", 1) for line in geo.split())
            # Opened in a window of this size, the dialog would sit over its middle.
            pos["X"] = max(0, (w - int(pos["WIDTH"])) // 2)
            pos["Y"] = max(0, (h - int(pos["HEIGHT"])) // 2)
            subprocess.run(["xdotool", "windowmove", ids[-1], str(pos["X"]), str(pos["Y"])], check=True)
            time.sleep(0.5)
        main_png = os.path.join(OUT, f"{name}-{label}.png")
        capture(wid, main_png)
        if pos:
            dlg_png = os.path.join(OUT, f"{name}-dialog.png")
            capture(ids[-1], dlg_png)
            subprocess.run(["/usr/bin/convert", main_png, dlg_png, "-geometry", f"+{pos['X']}+{pos['Y']}",
                            "-composite", main_png], check=True)
            os.remove(dlg_png)
        print(main_png)
    if narrow:
        resize(wid, 1280, 720)


def sim_port(log):
    """The simulator's port, from the first line it prints."""
    for _ in range(50):
        with open(log) as f:
            line = f.readline()
        if line.endswith("\n"):
            return line.split(",")[0].rsplit(":", 1)[1]
        time.sleep(0.1)
    raise SystemExit("screenshots: the printer simulator did not say its port")


def main():
    os.makedirs(OUT, exist_ok=True)
    bo = BackOffice(os.path.join(BUILD, "bin", "quillo-backoffice"))
    sim_log = os.path.join(bo.folder, "printer-sim.log")
    with open(sim_log, "w") as log:
        sim = subprocess.Popen([os.path.join(BUILD, "bin", "quillo-printer-sim"), "--port", "0", "--out",
                                os.path.join(bo.folder, "jobs")], stdout=log)
    # A kitchen printer that cannot be reached, for the tickets that wait.
    refusing_dir = os.path.join(bo.folder, "refused")
    os.makedirs(refusing_dir, exist_ok=True)
    refusing = subprocess.Popen([os.path.join(BUILD, "bin", "quillo-printer-sim"), "--port", "0", "--out", refusing_dir,
                                 "--refuse-for", "3600"], stdout=subprocess.PIPE, text=True)
    refusing_port = int(refusing.stdout.readline().rsplit(":", 1)[1].split(",")[0])
    prog = Program(os.path.join(BUILD, "bin", "tarvel_app"))
    try:
        server = prog.wait_for(named("Server URL", "text"), "the setup screen")
        set_text(server, bo.url)
        time.sleep(0.5)
        shoot("setup")

        set_text(prog.wait_for(named("6-digit code from Admin \u2192 Devices", "text"), "code"), bo.pairing_code())
        press(prog.wait_for(named("Connect", "push button"), "Connect"))
        prog.wait_for(named("Who is working?", "label"), "the lock screen")
        time.sleep(0.5)
        shoot("lock", sizes=FIRST_SCREENS)

        press(prog.wait_for(named("Priya Nair", "push button"), "a staff card"))
        prog.wait_for(named("Hi Priya Nair, enter your PIN", "label"), "the PIN pad")
        for digit in "22":
            press(prog.wait_for(named(digit, "push button"), digit))
        time.sleep(0.5)
        shoot("pin", sizes=FIRST_SCREENS)

        for digit in "22":
            press(prog.wait_for(named(digit, "push button"), digit))
        press(prog.wait_for(named("OK", "push button"), "OK"))
        # The first sign-in of the business day asks for the drawer's opening cash.
        prog.wait_for(named("Start the day", "push button"), "the opening cash question")
        set_text(prog.wait_for(named("Amount", "text"), "the opening cash"), "2000")
        time.sleep(0.8)
        shoot_dialog("opening-cash", "Opening cash", narrow=(600, 900))
        press(prog.wait_for(named("Start the day", "push button"), "Start the day"))
        prog.wait_for(named("New Takeaway", "push button"), "the point-of-sale screen")
        time.sleep(5.0)  # the notice of the opening cash has gone
        shoot("home")

        # An order at T1: the menu with a category chosen, the options and the weight prompt.
        press(prog.wait_for(named("T1", "push button"), "T1"))
        press(prog.wait_for(named("Rice & Biryani"), "a category chip"))
        time.sleep(0.8)
        shoot("menu")
        press(prog.wait_for(named("Hyderabadi Chicken Biryani", "push button"), "an item with options"))
        press(prog.wait_for(named("Extra raita", "check box"), "an add-on"))
        time.sleep(0.8)
        shoot_dialog("options", "Hyderabadi Chicken Biryani")
        press(prog.wait_for(named("Add", "push button"), "Add"))
        press(prog.wait_for(named("Desserts"), "another chip"))
        press(prog.wait_for(named("Kaju Katli (per kg)", "push button"), "a weighed item"))
        weight = prog.wait_for(lambda n: n.roleName == "text" and n.text == "1", "the weight prompt")
        time.sleep(0.8)
        shoot_dialog("weight", "Quantity (kg) for Kaju Katli (per kg)")
        set_text(weight, "0")
        press(prog.wait_for(named("OK", "push button"), "OK"))
        prog.wait_for(named("The weight must be more than 0 kg.", "label"), "the weight's message")
        time.sleep(0.5)
        shoot_dialog("weight-message", "Quantity (kg) for Kaju Katli (per kg)", narrow=(600, 900))
        set_text(weight, "0.75")
        press(prog.wait_for(named("OK", "push button"), "OK"))

        # The cart with a discount the manager may give herself.
        press(prog.wait_for(named("Discount", "push button"), "Discount"))
        set_text(prog.wait_for(named("Percent", "text"), "the percent field"), "10")
        press(prog.wait_for(named("Apply", "push button"), "Apply"))
        prog.wait_for(lambda n: n.roleName == "label" and n.name.startswith("Choose a reason"), "the reason's message")
        time.sleep(0.5)
        shoot_dialog("discount-reason", "Discount on food", narrow=(800, 720))
        reason = prog.wait_for(named("Reason (required)", "combo box"), "the reason")
        # Chosen through the combo box as assistive technology does: "click" on an item of a menu that
        # is not open makes GTK grab a window that does not exist (a GLib critical).
        reasons = [item.name for item in reason.findChild(named("Regular customer", "menu item")).parent.children]
        reason.select_child(reasons.index("Regular customer"))
        time.sleep(0.8)
        shoot_dialog("discount", "Discount on food", narrow=(800, 720))
        press(prog.wait_for(named("Apply", "push button"), "Apply"))
        # The guest agrees to the service charge: the cart shows it under the subtotal.
        prog.wait_for(named("Service charge", "toggle button"), "the service-charge switch").doActionNamed("toggle")
        prog.wait_for(named("Service charge (optional)", "label"), "the service charge in the totals")
        time.sleep(1.0)
        shoot_cart(prog, "cart")

        # Bill & pay: the pay dialog on cash, then on the UPI QR; then the receipt.
        press(prog.wait_for(named("Bill & pay", "push button"), "Bill & pay"))
        bill = prog.wait_for(lambda n: n.roleName == "dialog" and n.name.startswith("Bill "), "the pay dialog")
        title = bill.name
        time.sleep(1.0)
        shoot_dialog("pay-cash", title, narrow=(800, 720))
        press(prog.wait_for(named("UPI QR"), "the UPI QR chip"))
        time.sleep(1.0)
        shoot_dialog("pay-upi", title, narrow=(800, 720))
        press(prog.wait_for(named("Cash"), "the cash chip"))
        # A ₹2,000 note for the bill: the receipt keeps the change in view.
        set_text(prog.wait_for(named("Cash received", "text"), "the cash field"), "2000")
        press(prog.wait_for(named("Complete payment", "push button"), "Complete payment"))
        prog.wait_for(named("New order", "push button"), "the receipt")
        prog.wait_for(lambda n: n.roleName == "label" and n.name.startswith("Change "), "the change")
        time.sleep(5.0)  # the notices of the payment have gone
        shoot("receipt", sizes=FIRST_SCREENS)
        press(prog.wait_for(named("New order", "push button"), "New order"))

        # A second table and a takeaway order, so the home view shows what is going on.
        press(prog.wait_for(named("T4", "push button"), "T4"))
        press(prog.wait_for(named("All"), "All"))
        press(prog.wait_for(named("Masala Chai", "push button"), "Masala Chai"))
        press(prog.wait_for(named("Add", "push button"), "Add"))
        # The corrections at a table: a note for the kitchen on a line not yet sent; once sent, the
        # void, the move to another table and the split bill (each left with Cancel).
        for _ in range(2):
            press(prog.wait_for(named("Dal Makhani", "push button"), "Dal Makhani"))
        press(prog.wait_for(named("Note for Dal Makhani", "push button"), "the line's note button"))
        press(prog.wait_for(named("No onion", "push button"), "a note preset"))
        time.sleep(0.8)
        shoot_dialog("note", "Note for Dal Makhani", narrow=(600, 900))
        press(prog.wait_for(named("Save", "push button"), "Save"))
        prog.wait_for(named("No onion", "label"), "the note under the line")
        press(prog.wait_for(named("Send KOT", "push button"), "Send KOT"))
        press(prog.wait_for(named("Void Dal Makhani", "push button"), "the line's void button"))
        press(prog.wait_for(named("Wrong item", "push button"), "a void reason"))
        time.sleep(0.8)
        shoot_dialog("void", "Void item", narrow=(600, 900))
        press(prog.wait_for(lambda n: n.name == "Cancel" and n.roleName == "push button" and n.showing, "Cancel"))
        for action, title in (("Move table", "Move table"), ("Split bill", "Split bill")):
            press(prog.wait_for(named("More", "toggle button"), "the cart's More menu"))
            press(prog.wait_for(lambda n, a=action: n.name == a and n.roleName == "push button" and n.showing, action))
            prog.wait_for(lambda n, t=title: n.roleName == "dialog" and n.name == t, title)
            if action == "Split bill":
                prog.wait_for(named("Dal Makhani", "check box"), "a line to split").doActionNamed("click")
            time.sleep(0.8)
            shoot_dialog(title.lower().replace(" ", "-"), title, narrow=(600, 900))
            press(prog.wait_for(lambda n: n.name == "Cancel" and n.roleName == "push button" and n.showing, "Cancel"))
        press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
        press(prog.wait_for(named("New Takeaway", "push button"), "New Takeaway"))
        press(prog.wait_for(named("Dal Makhani", "push button"), "Dal Makhani"))
        press(prog.wait_for(named("Jeera Rice", "push button"), "Jeera Rice"))
        # Sent out for delivery: the cart shows the packaging and the delivery charge the bill adds.
        prog.wait_for(named("Order type", "combo box"), "the order type").select_child(1)
        prog.wait_for(named("Delivery charge", "label"), "the delivery charge in the totals")
        time.sleep(1.0)
        shoot_cart(prog, "cart-packaging")
        press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
        time.sleep(0.8)
        shoot("home-orders")

        # The inbox with an order of each channel, one of them accepted.
        for channel, extra in (("qr", ["--table", "T6"]), ("store", []), ("zomato", []), ("swiggy", ["--paid"])):
            bo.online_order(channel, *extra)
        press(prog.wait_for(named("Online & QR orders", "push button"), "the inbox button"))
        prog.wait_for(lambda n: n.name.startswith("Order #") and n.roleName != "label", "the cards", timeout=25)
        time.sleep(2.0)
        shoot("inbox")
        press(prog.wait_for(named("Back", "push button"), "back"))

        # Settings with the printer dialog over it.
        press(prog.wait_for(named("Printers & settings", "push button"), "the settings button"))
        time.sleep(0.8)
        shoot("settings")
        kitchen = prog.wait_for(lambda n: n.name == "Kitchen printer" and n.roleName != "label", "the tile")
        press(kitchen.findChild(named("Change", "push button")))
        connection = prog.wait_for(named("Connection", "combo box"), "the printer dialog")
        connection.select_child(1)
        set_text(prog.wait_for(named("IP address, e.g. 192.168.1.50", "text"), "the address"), "192.168.1.50")
        time.sleep(0.8)
        shoot_dialog("printer", "Printer", narrow=(600, 900))
        # The kitchen printer is a simulator that refuses connections: the KOTs sent next wait,
        # and the top bar says so.
        set_text(prog.wait_for(named("IP address, e.g. 192.168.1.50", "text"), "the address"), "127.0.0.1")
        set_text(prog.wait_for(named("Port", "text"), "the port"), str(refusing_port))
        press(prog.wait_for(named("Save", "push button"), "Save"))
        press(prog.wait_for(named("Back", "push button"), "back from the settings"))
        press(prog.wait_for(named("T5", "push button"), "T5"))
        press(prog.wait_for(named("All"), "All"))
        press(prog.wait_for(named("Dal Makhani", "push button"), "Dal Makhani"))
        press(prog.wait_for(named("Jeera Rice", "push button"), "Jeera Rice"))
        press(prog.wait_for(named("Send KOT", "push button"), "Send KOT"))
        press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
        press(prog.wait_for(named("T4", "push button"), "T4"))
        press(prog.wait_for(named("Masala Chai", "push button"), "Masala Chai"))
        press(prog.wait_for(named("Add", "push button"), "Add"))
        press(prog.wait_for(named("Send KOT", "push button"), "Send KOT"))
        warning = prog.wait_for(lambda n: n.name.endswith("tickets not printed") and n.roleName != "label",
                                "the not-printed warning", timeout=25)
        time.sleep(5.0)  # the notices of the first failures have gone
        shoot("not-printed")
        press(warning)
        prog.wait_for(named("Print on bill printer", "push button"), "the not-printed list")
        time.sleep(1.0)
        shoot("not-printed-list")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        time.sleep(0.5)
        # T4 has had three KOTs: the cashier picks the one to print again.
        press(prog.wait_for(named("More", "toggle button"), "the cart's More menu"))
        press(prog.wait_for(lambda n: n.name == "Reprint KOT" and n.roleName == "push button" and n.showing,
                            "Reprint KOT"))
        prog.wait_for(lambda n: n.roleName == "dialog" and n.name == "Reprint KOT", "the reprint dialog")
        time.sleep(0.8)
        shoot_dialog("reprint-kot", "Reprint KOT", narrow=(600, 900))
        press(prog.wait_for(lambda n: n.name == "Cancel" and n.roleName == "push button" and n.showing, "Cancel"))
        press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
        press(prog.wait_for(named("Printers & settings", "push button"), "the settings button"))

        # The tandoor gets a printer of its own (the simulator); the bar's tickets go to the
        # kitchen printer, which is off. A round of bread and a soda shows both states.
        tandoor = prog.wait_for(lambda n: n.name == "Tandoor printer" and n.roleName != "label", "the tandoor's tile")
        press(tandoor.findChild(named("Change", "push button")))
        connection = prog.wait_for(named("Connection", "combo box"), "the printer dialog")
        connection.select_child(1)
        set_text(prog.wait_for(named("IP address, e.g. 192.168.1.50", "text"), "the address"), "127.0.0.1")
        set_text(prog.wait_for(named("Port", "text"), "the port"), sim_port(sim_log))
        press(prog.wait_for(named("Save", "push button"), "Save"))
        press(prog.wait_for(named("Back", "push button"), "back from the settings"))
        press(prog.wait_for(named("T2", "push button"), "T2"))
        for item in ("Tandoori Roti", "Fresh Lime Soda"):
            press(prog.wait_for(named(item, "push button"), item))
        time.sleep(0.8)
        press(prog.wait_for(named("Send KOT", "push button"), "Send KOT"))
        time.sleep(0.8)
        press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
        press(prog.wait_for(named("Printers & settings", "push button"), "the settings button"))
        prog.wait_for(lambda n: n.roleName == "label" and n.name.startswith("Printing"), "the tandoor's state",
                      timeout=20)
        prog.wait_for(lambda n: n.roleName == "label" and "refused" in n.name, "the kitchen's state", timeout=20)
        time.sleep(3.0)
        shoot("settings-printers")

        # The credit note: the bill found by its number, the whole bill chosen. (A bill of today
        # is cancelled rather than credited, so the dialog is shown and left.)
        press(prog.wait_for(named("Credit note", "push button"), "the credit note button"))
        set_text(prog.wait_for(named("Bill number", "text"), "the bill number"), title.split(" ", 1)[1].split(" ")[0])
        press(prog.wait_for(named("Find bill", "push button"), "Find"))
        press(prog.wait_for(named("Whole bill", "push button"), "the whole bill"))
        press(prog.wait_for(named("Food quality complaint", "push button"), "a reason"))
        time.sleep(0.8)
        shoot_dialog("credit-note", "Credit note", narrow=(600, 900))
        press(prog.wait_for(named("Cancel", "push button"), "Cancel"))

        # The drawer: cash taken out for the market, the X report, then the day's close with the
        # cash counted short of what the drawer should hold.
        press(prog.wait_for(named("Cash out", "push button"), "Cash out"))
        set_text(prog.wait_for(named("Amount", "text"), "the amount"), "350")
        press(prog.wait_for(named("Vegetables", "push button"), "a reason"))
        time.sleep(0.8)
        shoot_dialog("cash-out", "Cash out", narrow=(600, 900))
        press(prog.wait_for(named("Save", "push button"), "Save"))
        press(prog.wait_for(named("Print X report", "push button"), "Print X report"))
        prog.wait_for(lambda n: n.roleName == "dialog" and n.name == "X report", "the X report")
        time.sleep(1.0)
        shoot_dialog("x-report", "X report", narrow=(600, 900))
        press(prog.wait_for(lambda n: n.name == "Close" and n.roleName == "push button" and n.showing, "Close"))
        press(prog.wait_for(lambda n: n.name == "Close day" and n.roleName == "push button" and n.showing,
                            "Close day"))
        counted = prog.wait_for(named("Cash counted", "text"), "the cash count")
        set_text(counted, "1000")
        prog.wait_for(lambda n: n.roleName == "label" and n.name.startswith("Difference"), "the difference")
        time.sleep(5.0)  # the notices of the cash out and the X report have gone
        shoot("close-day")
        # The close: bills not paid are confirmed, and changes not yet synced take a manager's PIN.
        press(prog.wait_for(named("Close day", "push button"), "Close day"))
        for _ in range(100):
            app = prog.app()

            def dialog(title, app=app):
                return app.findChild(lambda n: n.roleName == "dialog" and n.name == title and n.showing, retry=False,
                                     requireResult=False)

            if app.findChild(lambda n: n.roleName == "label" and n.name == "Z REPORT", retry=False,
                             requireResult=False):
                break
            confirm = dialog("Close day")
            if confirm:
                press(confirm.findChild(named("Close day", "push button"), retry=False))
            approval = dialog("Manager approval")
            if approval:
                press(approval.findChild(named("Priya Nair", "push button"), retry=False))
                time.sleep(0.5)
                for key in "2222":
                    press(approval.findChild(lambda n, k=key: n.name == k and n.roleName == "push button"
                                             and n.showing, retry=False))
                ok = approval.findChild(lambda n: n.name == "OK" and n.roleName == "push button" and n.showing,
                                        retry=False, requireResult=False)
                if ok:
                    press(ok)
                time.sleep(2.0)
            time.sleep(0.2)
        prog.wait_for(lambda n: n.roleName == "label" and n.name == "Z REPORT", "the Z report", timeout=20)
        time.sleep(5.0)  # the notice of the close has gone
        shoot("close-day-closed")
        press(prog.wait_for(named("Back", "push button"), "back from the close"))
        prog.wait_for(named("Credit note", "push button"), "the settings again")

        # Unpairing names what it does, then takes an owner's or a manager's PIN.
        press(prog.wait_for(named("Back", "push button"), "back from the settings"))
        press(prog.wait_for(named("Lock", "push button"), "Lock"))
        press(prog.wait_for(named("Menu", "toggle button"), "the lock screen's menu"))
        prog.wait_for(named("Unpair device"), "the unpair entry").doActionNamed("click")
        prog.wait_for(named("Unpair", "push button"), "the unpair question")
        time.sleep(0.8)
        shoot_dialog("unpair", "Unpair", narrow=(600, 900))
        press(prog.wait_for(named("Unpair", "push button"), "Unpair"))
        prog.wait_for(named("An owner or a manager approves with their PIN.", "label"), "the approval")
        time.sleep(0.8)
        shoot_dialog("approval", "Unpair device", narrow=(600, 900))
        press(prog.wait_for(lambda n: n.name == "Cancel" and n.roleName == "push button" and n.showing, "Cancel"))
    finally:
        prog.stop()
        sim.terminate()
        refusing.terminate()
        bo.stop()


if __name__ == "__main__":
    main()
