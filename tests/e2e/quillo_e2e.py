"""Shared set-up for end-to-end tests: start the real program and find it over AT-SPI."""
import os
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


class Program:
    """tarvel_app in a data folder of its own."""

    def __init__(self, binary, *args, data=None):
        self.data = data or tempfile.mkdtemp(prefix="quillo-e2e-")
        env = dict(os.environ, XDG_DATA_HOME=self.data)
        env.pop("NO_AT_BRIDGE", None)
        self.proc = subprocess.Popen([binary, *args], env=env)

    def app(self, timeout=20):
        """Our own process's application: other programs on the bus may come and go meanwhile."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"program exited with {self.proc.returncode}")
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
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def run(test, binary):
    """Runs one test against the program; any failure is printed in full before the exit status 1."""
    try:
        test(binary)
    except BaseException:
        traceback.print_exc()
        sys.stderr.flush()
        sys.exit(1)


class BackOffice:
    """quillo-backoffice with the demo outlet on a free port, in a folder of its own."""

    def __init__(self, binary):
        self.binary = binary
        self.folder = tempfile.mkdtemp(prefix="quillo-e2e-bo-")
        self.db = os.path.join(self.folder, "backoffice.db")
        self.log = open(os.path.join(self.folder, "stdout.log"), "w+")
        self.proc = subprocess.Popen([binary, "--port", "0", "--db", self.db, "--seed", "demo", "--quiet"],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        self.url = None
        while time.time() < deadline and self.url is None:
            self.log.seek(0)
            for line in self.log.read().splitlines():
                if line.startswith("Quillo back office listening on "):
                    self.url = line.split()[-1]
            if self.proc.poll() is not None:
                raise AssertionError("the back office did not start")
            time.sleep(0.1)
        if self.url is None:
            raise AssertionError("the back office never said where it listens")

    def pairing_code(self):
        out = subprocess.run([self.binary, "--db", self.db, "pair-code"], check=True, capture_output=True, text=True)
        return out.stdout.strip()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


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
