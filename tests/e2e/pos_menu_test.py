"""Taking an order at a table against the real back office, over AT-SPI: sign in, open a table,
add a plain item, an item with a variant and two add-ons and a weighed item, go back to the
tables and find the table occupied with its bill total; start a takeaway order; see the inbox
badge once an online order arrives."""
import json
import subprocess
import sys

from quillo_e2e import BackOffice, Program, docs, inr, named, press, query, run, set_text, sign_in, wait_until

CODE_FIELD = "6-digit code from Admin \u2192 Devices"


def bill_total(prog, cli, table_name):
    """The bill total of the table's order as quillo-cli works it out from the stored documents."""
    boot = json.loads(query(prog.db, "SELECT v FROM kv WHERE k = 'boot'")[0][0])
    orders = docs(prog.db, "orders")
    order = next(o for o in orders if o.get("table_name") == table_name and o.get("status") == "open")
    out = subprocess.run([cli, "bill", "--compact"], input=json.dumps({"order": order, "outlet": boot["outlet"]}),
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["calc"]["total"]


def tile_text(tile):
    """What the tile shows under the table's name (the button carries it as its description)."""
    return tile.description


def main(program, backoffice, cli):
    bo = BackOffice(backoffice)
    prog = Program(program)
    try:
        set_text(prog.wait_for(named("Server URL", "text"), "the setup screen"), bo.url)
        set_text(prog.wait_for(named(CODE_FIELD, "text"), "the code field"), bo.pairing_code())
        press(prog.wait_for(named("Connect", "push button"), "Connect"))
        sign_in(prog, "Ravi Kumar", "3333")

        # A table: the menu opens for it.
        press(prog.wait_for(named("T2", "push button"), "the table T2"))
        prog.wait_for(named("Table T2", "label"), "the order's title")
        press(prog.wait_for(named("Dal Makhani", "push button"), "a plain item"))

        press(prog.wait_for(named("Hyderabadi Chicken Biryani", "push button"), "an item with options"))
        prog.wait_for(named("Half", "radio button"), "the variants")
        press(prog.wait_for(named("Extra raita", "check box"), "an add-on"))
        press(prog.wait_for(named("Boiled egg", "check box"), "another add-on"))
        press(prog.wait_for(named("Add", "push button"), "Add"))

        press(prog.wait_for(named("Kaju Katli (per kg)", "push button"), "a weighed item"))
        weight = prog.wait_for(lambda n: n.roleName == "text" and n.text == "1", "the weight prompt")
        set_text(weight, "0.75")
        press(prog.wait_for(named("OK", "push button"), "OK"))

        # Back at the tables, T2 is occupied and shows what its bill comes to.
        wait_until(lambda: "Kaju Katli" in json.dumps(_lines(prog)), "the weighed line stored")
        press(prog.wait_for(named("Tables", "push button"), "back to the tables"))
        expected = inr(bill_total(prog, cli, "T2"))
        try:
            wait_until(lambda: tile_text(prog.wait_for(named("T2", "push button"), "T2")).endswith(", " + expected),
                       f"T2 with {expected}", timeout=10)
        except AssertionError:
            raise AssertionError(f"T2 shows {tile_text(prog.wait_for(named('T2', 'push button'), 'T2'))!r}, "
                                 f"not {expected}")
        lines = _lines(prog)
        names = [l["name"] for l in lines]
        assert len(names) == 3 and names[0] == "Dal Makhani" and names[2] == "Kaju Katli (per kg)", names
        biryani = lines[1]
        assert biryani["variant_id"] == "var-biryani-full", biryani
        assert [a["name"] for a in biryani["addons"]] == ["Extra raita", "Boiled egg"], biryani["addons"]
        assert next(l for l in lines if "Kaju" in l["name"])["qty"] == 0.75

        # A takeaway order from the quick buttons.
        press(prog.wait_for(named("New Takeaway", "push button"), "New Takeaway"))
        prog.wait_for(named("Takeaway order", "label"), "the takeaway order")
        press(prog.wait_for(named("Tables", "push button"), "back"))

        # An online order on the back office shows on the inbox badge at the next fetch.
        inbox = prog.wait_for(named("Online & QR orders", "push button"), "the inbox button")
        assert inbox.description == "", inbox.description
        subprocess.run([backoffice, "--db", bo.db, "online-order", "--channel", "swiggy"], check=True,
                       capture_output=True)
        wait_until(lambda: inbox.description == "1 waiting", "the inbox badge", timeout=40)
    finally:
        prog.stop()
        bo.stop()
    print("pos and menu: table order with options and weight, its total on the tile, takeaway, badge")


def _lines(prog):
    for o in docs(prog.db, "orders"):
        if o.get("table_name") == "T2":
            return o.get("lines", [])
    return []


if __name__ == "__main__":
    run(lambda program: main(program, sys.argv[2], sys.argv[3]), sys.argv[1])
