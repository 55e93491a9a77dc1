"""The pieces of an end-to-end run: the dev server, WebKitWebDriver with the agent, the folder picker.

Runs inside a private session (temporary HOME, D-Bus with an unlocked keyring, an X display).
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "dev-server"))
sys.path.insert(0, HERE)

from syncthing_home import prepare_home  # noqa: E402
from webdriver import Session, wait_for  # noqa: E402

DEV_SERVER = os.path.join(ROOT, "tools", "dev-server", "dev_server.py")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_taken(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_ports_free(ports, timeout=600):
    """Another run on this machine may hold the fixed ports: wait for it instead of failing."""
    deadline = time.monotonic() + timeout
    while any(port_taken(p) for p in ports):
        if time.monotonic() > deadline:
            raise RuntimeError("ports %s still taken after %d s" % (ports, timeout))
        print("    waiting: 127.0.0.1 ports %s are taken by another run" % [p for p in ports if port_taken(p)],
              flush=True)
        time.sleep(10)


def step(text):
    print("==> " + text, flush=True)


def agent_config_dir():
    base = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
    return os.path.join(base, "zoderi", "zirora-vavizez", "config")


def processes_mentioning(text):
    """Ids of the processes whose command line names `text` (a folder of this run)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        if text in cmdline_of(int(entry)):
            found.append(int(entry))
    return found


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def stop_pid(pid, timeout=10):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        try:
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return
        except ChildProcessError:
            pass
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class DevServer:
    def __init__(self, work, port):
        self.state_dir = os.path.join(work, "dev-server")
        self.ready_file = os.path.join(work, "dev-server.json")
        self.out = open(os.path.join(work, "dev-server.out"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, DEV_SERVER, "--port", str(port), "--state-dir", self.state_dir,
             "--ready-file", self.ready_file],
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)
        wait_for("the dev server", lambda: os.path.exists(self.ready_file) or self.proc.poll() is not None, 90)
        if self.proc.poll() is not None:
            raise RuntimeError("dev server ended: " + open(self.out.name).read())
        with open(self.ready_file) as f:
            self.info = json.load(f)
        self.url = self.info["url"]
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def requests(self, path=None):
        entries = []
        with open(self.info["request_log"], encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if path is None or entry["path"] == path:
                    entries.append(entry)
        return entries

    def fail_next(self, path, status, body):
        data = json.dumps({"path": path, "status": status, "body": body}).encode()
        req = urllib.request.Request(self.url + "/_dev/fail-next", data=data, method="POST")
        self.opener.open(req, timeout=10).read()

    def state(self):
        return json.loads(self.opener.open(self.url + "/_dev/state", timeout=10).read())

    def stop(self):
        stop_pid(self.proc.pid, 30)
        self.out.close()


# The agent's name on the session bus: its guard against a second instance.
AGENT_BUS_NAME = "voroz.zoderi.dorodaz"


def bus_name_owned(name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        raise RuntimeError("the session bus did not answer NameHasOwner: " + out.stderr.strip())
    return out.stdout.split() == ["boolean", "true"]


class Agent:
    """One run of the agent, started by WebKitWebDriver and driven through one session."""

    def __init__(self, binary, work, name, env=None):
        """`env`: variables added to the environment of the driver, which the agent inherits."""
        self.port = free_port()
        self.log = open(os.path.join(work, "%s.log" % name), "w")
        env = dict(os.environ, GTK_USE_PORTAL="0", NO_AT_BRIDGE="1", **(env or {}))
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port],
                                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                       env=env)
        url = "http://127.0.0.1:%d" % self.port
        wait_for("WebKitWebDriver", lambda: self._driver_up(url), 30)
        capabilities = {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}
        self.session = Session(url, capabilities)

    def _driver_up(self, url):
        if self.driver.poll() is not None:
            raise RuntimeError("WebKitWebDriver ended with %s" % self.driver.returncode)
        try:
            urllib.request.build_opener(urllib.request.ProxyHandler({})).open(url + "/status", timeout=2).read()
            return True
        except OSError:
            return False

    def children(self):
        """The processes that the agent itself started."""
        return [kid for pid in children_of(self.driver.pid) for kid in children_of(pid)]

    def kill(self):
        """Ends the agent without a word (SIGKILL), as a crash does; its Syncthing stays. Returns once
        the bus has let go of its name, as it has by the time a person starts the agent again: a
        launch that meets the name of a process already gone asks it in vain and fails."""
        for pid in children_of(self.driver.pid):
            os.kill(pid, signal.SIGKILL)
        stop_pid(self.driver.pid)
        self.log.close()
        wait_for("the killed agent's name to leave the session bus", lambda: not bus_name_owned(AGENT_BUS_NAME), 30)

    def stop(self):
        agents = children_of(self.driver.pid)
        self.session.close()
        for pid in agents:
            stop_pid(pid)
        stop_pid(self.driver.pid)
        self.log.close()


class Page:
    """What a person sees and does on the agent's page."""

    def __init__(self, session):
        self.s = session

    def text(self, element_id):
        return self.s.by_id(element_id).text()

    def active_screen(self):
        return self.s.execute(
            "const a = document.querySelector('.screen.active'); return a ? a.id : null;")

    def wait_screen(self, screen_id, timeout=60):
        wait_for("the screen " + screen_id, lambda: self.active_screen() == screen_id, timeout)

    def wait_text(self, element_id, expected, timeout=60):
        return wait_for("%s to read %r" % (element_id, expected),
                        lambda: self.text(element_id) == expected, timeout)

    def type_into(self, element_id, text):
        element = self.s.by_id(element_id)
        element.clear()
        element.send_keys(text)

    def click(self, element_id):
        self.s.by_id(element_id).click()

    def click_later(self, element_id):
        """Clicks from a timer, so the call returns before a blocking dialog opens."""
        self.s.execute("setTimeout(() => document.getElementById(arguments[0]).click(), 0);", element_id)

    def shot(self, artifacts, name):
        """Saves the agent's window as the X server shows it (the web view's own snapshot can hang
        when it draws without the GPU)."""
        if not artifacts:
            return
        os.makedirs(artifacts, exist_ok=True)
        found = xdotool("search", "--onlyvisible", "--name", "^Zirora Vavizez$").stdout.split()
        window = found[0] if found else "root"
        subprocess.run(["import", "-window", window, os.path.join(artifacts, name)],
                       capture_output=True, timeout=30, check=True)


FOREIGN_LISTENER = os.path.join(ROOT, "tests", "support", "syncthing", "foreign_listener.py")


class Squatter:
    """Another local user's program (this user's where no other can run) that takes `port` as such a
    program would: bound before the agent's Syncthing starts, so that Syncthing cannot bind it while
    a connect is still refused, and listening once a process whose command line holds `wait_text`
    shows in /proc. It records every connection and every byte that reaches it."""

    def __init__(self, port, wait_text):
        # Handed over as text: the other user may not be able to read the file where it lies.
        with open(FOREIGN_LISTENER) as f:
            script = f.read()
        command = ["/usr/bin/python3", "-c", script, str(port), wait_text, "0", "0", "0"]
        self.other_user = os.geteuid() == 0 and subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"]).returncode == 0
        if self.other_user:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.connections = 0
        self.received = b""
        self.listening = False
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # Its bind waits out the connections that an earlier Syncthing left in TIME_WAIT.
        wait_for("the squatter's bind", lambda: self.proc.poll() is not None or self.bound, 90)
        if self.proc.poll() is not None:
            raise RuntimeError("the squatter ended with %s" % self.proc.returncode)

    bound = False

    def _read(self):
        for line in self.proc.stdout:
            word, _, rest = line.strip().partition(" ")
            with self._lock:
                if word == "port":
                    self.bound = True
                elif word == "listening":
                    self.listening = True
                elif word == "conn":
                    self.connections += 1
                elif word == "data":
                    self.received += bytes.fromhex(rest)

    def facts(self):
        with self._lock:
            return self.listening, self.connections, self.received

    def stop(self):
        stop_pid(self.proc.pid)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def visible_windows():
    ids = set()
    for key in ("--name", "--class"):
        out = xdotool("search", "--onlyvisible", key, ".").stdout
        ids.update(line.strip() for line in out.splitlines() if line.strip())
    return ids


def type_path_into_chooser(window, path):
    xdotool("windowraise", window)
    xdotool("windowfocus", window)
    time.sleep(0.5)
    # GTK 3 opens on "Recent", where a typed path is ignored: go home first.
    xdotool("key", "--clearmodifiers", "alt+Home")
    time.sleep(0.5)
    xdotool("key", "--clearmodifiers", "ctrl+l")
    time.sleep(0.3)
    xdotool("type", "--delay", "15", path)
    time.sleep(0.3)
    xdotool("key", "Return")


def pick_folder_in_chooser(before, path, chosen, attempts=3):
    """Types `path` into the GTK folder chooser that opened after `before` was listed, until
    `chosen()` says the page got it (a busy machine can swallow the first keys)."""
    new = wait_for("the folder chooser", lambda: visible_windows() - before, 30)
    window = sorted(new, key=int)[-1]
    for _ in range(attempts):
        type_path_into_chooser(window, path)
        # The page is asked only once the chooser has closed: the window waits while it is open.
        deadline = time.monotonic() + 10
        while window in visible_windows() and time.monotonic() < deadline:
            time.sleep(0.25)
        if window not in visible_windows():
            wait_for("the chosen folder in the page", chosen, 15)
            return window
    raise AssertionError("the folder chooser did not take %s" % path)


def kill_leftovers(marker):
    for pid in processes_mentioning(marker):
        stop_pid(pid)


def syncthings_of(home):
    """Ids of the Syncthing processes serving `home`."""
    return [pid for pid in processes_mentioning("--home " + home + " ") if "serve" in cmdline_of(pid)]


def cmdline_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def syncthing_binary():
    return shutil.which("syncthing") or "/usr/bin/syncthing"


def prepare_agent_syncthing_home():
    """The agent's Syncthing home, made ahead so that it too talks over loopback only."""
    home = os.path.join(agent_config_dir(), "syncthing")
    prepare_home(syncthing_binary(), home, free_port())
    return home
