"""Shared set-up for end-to-end tests: start the real program and find it over AT-SPI."""
import contextlib
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

from gi.repository import GLib
from dogtail.config import config

config.checkForA11y = False
config.searchShowingOnly = False
config.logDebugToFile = False
config.logDebugToStdOut = False
from dogtail import tree  # noqa: E402  (reads the config at import)

APP_ID = os.environ.get("QUILLO_APP_ID", "in.quillo.pos")

# Every program a test started, so that its end can say how each one ended and what it wrote.
_started = []


class Program:
    """tarvel_app in a data folder of its own. A GLib critical stops it (a widget or accessible
    misused is a fault, not noise), and what it writes on stderr is kept for the failure report."""

    def __init__(self, binary, *args, data=None, env=None):
        self.data = data or tempfile.mkdtemp(prefix="quillo-e2e-")
        self.db = os.path.join(self.data, "in.quillo.pos", "pos.db")
        env = dict(os.environ, **(env or {}), XDG_DATA_HOME=self.data)
        env.pop("NO_AT_BRIDGE", None)
        env["G_DEBUG"] = ",".join(filter(None, [env.get("G_DEBUG"), "fatal-criticals"]))
        fd, self.stderr_path = tempfile.mkstemp(prefix="quillo-e2e-stderr-", suffix=".log")
        with os.fdopen(fd, "w") as err:
            self.proc = subprocess.Popen([binary, *args], env=env, stderr=err)
        self.stopped = False
        self.ended_by_itself = None
        _started.append(self)

    def app(self, timeout=20):
        """Our own process's application: other programs on the bus may come and go meanwhile."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"program exited with {describe_exit(self.proc.returncode)}")
            for a in tree.root.applications():
                try:
                    if a.get_process_id() == self.proc.pid and a.name == APP_ID:
                        return a
                except GLib.GError:
                    continue  # that application quit while we looked
            time.sleep(0.2)
        raise AssertionError("program never appeared on the accessibility bus")

    def wait_for(self, predicate, what, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            node = self.app().findChild(predicate, retry=False, requireResult=False)
            if node is not None:
                return node
            time.sleep(0.2)
        raise AssertionError(f"never saw {what}")

    def stop(self):
        if not self.stopped and self.proc.poll() is not None:
            self.ended_by_itself = self.proc.returncode
        self.stopped = True
        stop_process(self.proc)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()


def describe_exit(status):
    """An exit status as a person reads it; a GLib critical made fatal ends the program by SIGTRAP."""
    if status is not None and status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        why = " (a GLib critical, see the program's stderr)" if -status == signal.SIGTRAP else ""
        return f"{status}, killed by {name}{why}"
    return str(status)


def _check_ends():
    """A program that ended before the test stopped it failed, even when the test did not notice."""
    for prog in _started:
        if prog.ended_by_itself is not None:
            raise AssertionError(f"program {prog.proc.pid} ended by itself with "
                                 f"{describe_exit(prog.ended_by_itself)}")


def _report_stderr():
    for prog in _started:
        try:
            text = prog.stderr()
        except OSError as e:
            text = f"(unreadable: {e})"
        print(f"--- stderr of program {prog.proc.pid} ({prog.stderr_path}):\n{text.rstrip()}\n--- end",
              file=sys.stderr)


def stop_process(proc, wait=5):
    """Asks a program to stop; one that does not within `wait` seconds is killed."""
    proc.terminate()
    try:
        proc.wait(wait)
    except subprocess.TimeoutExpired:
        proc.kill()


def query(path, sql, *args):
    """The rows of one statement on a program's database, read on a connection of its own
    (a write is committed)."""
    db = sqlite3.connect(path)
    try:
        rows = db.execute(sql, args).fetchall()
        db.commit()
        return rows
    finally:
        db.close()


def docs(path, table):
    """Every document of one of the database's document tables."""
    return [json.loads(d) for (d,) in query(path, f"SELECT doc FROM {table}")]


def inr(paise):
    """Rupees as the program writes them: Indian digit grouping, two decimals."""
    sign = "-" if paise < 0 else ""
    rupees, p = divmod(abs(paise), 100)
    digits = str(rupees)
    head, tail = digits[:-3], digits[-3:]
    groups = []
    while len(head) > 2:
        groups.insert(0, head[-2:])
        head = head[:-2]
    if head:
        groups.insert(0, head)
    return f"{sign}\u20b9{','.join(groups + [tail])}.{p:02d}"


def run(test, binary):
    """Runs one test against the program; any failure, or a program that ended by itself, is
    printed in full with what each program wrote on stderr, before the exit status 1."""
    try:
        test(binary)
        _check_ends()
    except BaseException:
        traceback.print_exc()
        _report_stderr()
        sys.stderr.flush()
        sys.exit(1)


@contextlib.contextmanager
def screen_kept_on_failure():
    """Around the steps of a test (inside the clean-up that stops the programs): when one fails,
    the screen as it was then is kept beside the other temporary files."""
    try:
        yield
    except BaseException:
        _keep_screen()
        raise


def _keep_screen():
    try:
        shot = tempfile.mktemp(prefix="quillo-e2e-failed-", suffix=".png")
        xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True, timeout=10).stdout
        subprocess.run(["/usr/bin/convert", "xwd:-", shot], input=xwd, check=True, timeout=20)
        print(f"screen at the failure: {shot}", file=sys.stderr)
    except Exception as e:  # the failure itself matters more than its picture
        print(f"no screenshot of the failure: {e}", file=sys.stderr)


class BackOffice:
    """quillo-backoffice with the demo outlet on a free port, in a folder of its own."""

    def __init__(self, binary):
        self.binary = binary
        self.folder = tempfile.mkdtemp(prefix="quillo-e2e-bo-")
        self.db = os.path.join(self.folder, "backoffice.db")
        self.url = None
        self._start("0")

    def restart(self):
        """Starts it again after `stop`, on the same address and with the same books."""
        self._start(self.url.rstrip("/").rsplit(":", 1)[1])

    def _start(self, port):
        self.log = open(os.path.join(self.folder, "stdout.log"), "w+")
        self.proc = subprocess.Popen([self.binary, "--port", port, "--db", self.db, "--seed", "demo", "--quiet"],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        url = None
        while time.time() < deadline and url is None:
            self.log.seek(0)
            for line in self.log.read().splitlines():
                if line.startswith("Quillo back office listening on "):
                    url = line.split()[-1]
            if self.proc.poll() is not None:
                raise AssertionError("the back office did not start")
            time.sleep(0.1)
        if url is None:
            raise AssertionError("the back office never said where it listens")
        self.url = url

    def online_order(self, channel, *extra):
        """Places an online order as a customer or an aggregator would; its number."""
        out = subprocess.run([self.binary, "--db", self.db, "online-order", "--channel", channel, *extra],
                             check=True, capture_output=True, text=True).stdout
        return out.split()[2].lstrip("#")

    def pairing_code(self):
        out = subprocess.run([self.binary, "--db", self.db, "pair-code"], check=True, capture_output=True, text=True)
        return out.stdout.strip()

    def stop(self):
        stop_process(self.proc, 10)


class PrinterSim:
    """quillo-printer-sim on a free port; each job's text rendering is read back from its folder.
    `extra`: further options ("--control", FILE, ...)."""

    def __init__(self, binary, extra=()):
        self.binary = binary
        self.extra = list(extra)
        self.folder = tempfile.mkdtemp(prefix="quillo-e2e-printer-")
        self.port = None
        self._start(0)

    def restart(self):
        """Starts it again after `stop`, on the same port and into the same folder."""
        self._start(self.port)

    def _start(self, port):
        self.out = open(os.path.join(self.folder, "stdout.log"), "w+")
        self.proc = subprocess.Popen([self.binary, "--port", str(port), "--out", self.folder, *self.extra],
                                     stdout=self.out, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.time() + 20
        while time.time() < deadline and self.port is None:
            self.out.seek(0)
            for line in self.out.read().splitlines():
                if line.startswith("quillo-printer-sim listening on "):
                    self.port = int(line.split()[3].split(":")[1].rstrip(","))
            if self.proc.poll() is not None:
                raise AssertionError("the printer simulator did not start")
            time.sleep(0.1)
        if self.port is None:
            raise AssertionError("the printer simulator never said where it listens")

    def jobs(self):
        """The text of every finished job, oldest first."""
        names = sorted(n for n in os.listdir(self.folder) if n.startswith("job-") and n.endswith(".txt"))
        texts = []
        for n in names:
            with open(os.path.join(self.folder, n), encoding="utf-8", errors="replace") as f:
                texts.append(f.read())
        return texts

    def wait_jobs(self, count, what, timeout=20):
        wait_until(lambda: len(self.jobs()) >= count, what, timeout)
        return self.jobs()

    def stop(self):
        stop_process(self.proc)


class Keyboard:
    """Real key presses into one of the program's windows, through the X server as a keyboard's
    would come (XTEST, with xdotool). The test only reads over AT-SPI where the focus is."""

    def __init__(self, prog):
        self.prog = prog

    def into(self, title, timeout=20):
        """Gives the keyboard to the program's shown window whose title matches (a regular
        expression); there is no window manager to do it."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.prog.proc.pid),
                                  "--name", title], capture_output=True, text=True).stdout.split()
            if ids:
                subprocess.run(["xdotool", "windowfocus", "--sync", ids[-1]], check=True, timeout=10)
                return
            time.sleep(0.2)
        raise AssertionError(f"no window {title!r} to type into")

    def press(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "40", *keys], check=True, timeout=30)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "40", text], check=True, timeout=60)

    def focus_on(self, node, timeout=3):
        """Waits until `node` has the keyboard focus."""
        wait_until(lambda: node.focused, f"the focus on {node.roleName} {node.name!r}", timeout)

    def tab_to(self, node, most=30, back=False):
        """Presses Tab (Shift-Tab with `back`) until `node` has the focus, at most `most` times."""
        for _ in range(most + 1):
            deadline = time.time() + 0.4
            while time.time() < deadline:
                if node.focused:
                    return
                time.sleep(0.05)
            self.press("shift+Tab" if back else "Tab")
        raise AssertionError(f"{most} presses of Tab never reached {node.roleName} {node.name!r}")


CODE_FIELD = "6-digit code from Admin \u2192 Devices"


def pair(prog, bo):
    """Pairs a terminal on its setup screen with the back office; returns at the lock screen."""
    set_text(prog.wait_for(named("Server URL", "text"), "the setup screen"), bo.url)
    set_text(prog.wait_for(named(CODE_FIELD, "text"), "the code field"), bo.pairing_code())
    press(prog.wait_for(named("Connect", "push button"), "Connect"))
    prog.wait_for(named("Ravi Kumar", "push button"), "the lock screen")


def set_kitchen_printer(db, port):
    """Points a stopped terminal's kitchen printer at a network printer on this machine."""
    printer = '{"kind": "network", "address": "127.0.0.1", "port": %d, "paperWidth": 80}' % port
    query(db, "INSERT OR REPLACE INTO kv (k, v) VALUES ('printer:kitchen', ?)", printer)


def sign_in(prog, person, pin, opening=None):
    """Signs in from the lock screen with the PIN pad. The first sign-in of a business day asks the
    drawer's opening cash: `opening` (rupees, as typed) answers it, otherwise "Later" leaves it."""
    asks = not query(prog.db, "SELECT 1 FROM day_docs WHERE json_extract(doc, '$.kind') = 'opening'")
    press(prog.wait_for(named(person, "push button"), "the lock screen"))
    for key in pin:
        press(prog.wait_for(named(key, "push button"), key))
    press(prog.wait_for(named("OK", "push button"), "OK"))
    if not asks:
        return
    window, later = window_with(prog, named("Later", "push button"), "the opening cash asked")
    if opening is None:
        press(later)
        return
    set_text(window.findChild(named("Amount", "text"), retry=True), opening)
    press(window.findChild(named("Start the day", "push button"), retry=True))
    wait_until(lambda: query(prog.db, "SELECT 1 FROM day_docs WHERE json_extract(doc, '$.kind') = 'opening'"),
               "the opening cash stored")


def window_with(prog, predicate, what, timeout=20):
    """(window, node): the first shown window of the program holding a node that matches. Dialogs
    are windows of their own, so a search inside one never finds a hidden screen's button."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            for window in prog.app().children:
                if not window.showing:
                    continue
                node = window.findChild(predicate, retry=False, requireResult=False)
                if node is not None:
                    return window, node
        except GLib.GError:
            pass  # a window closed while we looked
        time.sleep(0.2)
    # What the windows held instead, for whoever reads the failure.
    for window in prog.app().children:
        print(f"window {window.roleName} {window.name!r} showing={window.showing}", file=sys.stderr)
        for n in window.findChildren(lambda n: n.roleName in ("push button", "label", "text", "combo box")):
            print(f"    {n.roleName} {n.name!r}", file=sys.stderr)
    raise AssertionError(f"never saw {what}")


def named(name, role=None):
    """A predicate for the node with this accessible name (and role)."""
    return lambda n: n.name == name and (role is None or n.roleName == role)


def press(node):
    """Presses a button the way assistive technology does."""
    node.doActionNamed("click")


def set_text(node, text):
    node.text = text


def wait_until(check, what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if check():
                return
        except GLib.GError:
            pass
        time.sleep(0.2)
    raise AssertionError(f"never saw {what}")
