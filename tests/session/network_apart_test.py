"""The test session in the three places it runs: a whole machine, a build chroot (no new mount
namespace) and a default container (no new namespace at all), the last two played by a seccomp
filter. In each, the session follows its own rule ("with-test-session.sh --network"): with a
network of its own, two sessions at once never meet and neither meets what listens on the
loopback outside, and as real root it takes no user namespace for it; with the machine's network,
it says so once and the outside is in reach, and tells of a listener on 127.0.0.1:8384 without
connecting to it. In every place its X display is one that no other server holds, and the X server
outside keeps its socket.

Usage: network_apart_test.py <scripts/with-test-session.sh> <confine>"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

# Runs inside a session: reports its marks, whether the outside listener is in reach and whether
# its display answers, then listens on the same port itself until its standard input closes.
PROBE = r"""
import os, socket, subprocess, sys
port = int(sys.argv[1])
print("marks %s %s" % (os.environ.get("ZV_TEST_SESSION_NETNS"), os.environ.get("ZV_TEST_SESSION_USERNS")))
with socket.socket() as probe:
    print("outside listener " + ("reached" if probe.connect_ex(("127.0.0.1", port)) == 0 else "out of reach"))
answers = subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
private = os.stat("/tmp/.X11-unix").st_dev != os.stat("/tmp").st_dev
print("display %s %s, socket folder %s" % (os.environ.get("DISPLAY"), "answers" if answers else "does not answer",
                                           "private" if private else "shared"))
own = socket.socket()
try:
    own.bind(("127.0.0.1", port))
    own.listen()
    print("listening on the same port")
except OSError as e:
    print("cannot listen: %s" % e)
sys.stdout.flush()
sys.stdin.read()
"""

SHARED_SAYING = "the session shares the machine's network"


def held_displays():
    """The display numbers that X servers hold as this process sees them: lock or socket files."""
    held = set()
    for folder, pattern in (("/tmp", r"\.X(\d+)-lock"), ("/tmp/.X11-unix", r"X(\d+)")):
        try:
            names = os.listdir(folder)
        except FileNotFoundError:
            continue
        held.update(m.group(1) for m in (re.fullmatch(pattern, name) for name in names) if m)
    return held


class OutsideDisplay:
    """An X server outside the sessions, on the lowest number no other server holds (the one a
    session that looked only at its own network namespace would take); its socket must survive them."""

    def __init__(self):
        held = held_displays()
        self.number = str(min(n for n in range(1000) if str(n) not in held))
        self.socket_path = "/tmp/.X11-unix/X" + self.number
        self.proc = subprocess.Popen(["Xvfb", ":" + self.number, "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.socket_path):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the outside Xvfb did not start on :" + self.number)
            time.sleep(0.05)
        self.inode = os.stat(self.socket_path).st_ino

    def problems(self):
        found = []
        try:
            if os.stat(self.socket_path).st_ino != self.inode:
                found.append("the outside X server's socket %s was replaced" % self.socket_path)
        except OSError as e:
            found.append("the outside X server's socket is gone: %s" % e)
        if subprocess.run(["xdpyinfo", "-display", ":" + self.number], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            found.append("the outside X server on :%s no longer answers" % self.number)
        return found

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def session_env():
    env = dict(os.environ)
    # Each session here decides for itself; marks of a session around this test say nothing.
    for name in ("ZV_TEST_SESSION_NETNS", "ZV_TEST_SESSION_USERNS", "ZV_TEST_SESSION_LOG"):
        env.pop(name, None)
    return env


def rule_of(confined, script):
    out = subprocess.run(confined + [script, "--network"], capture_output=True, text=True, env=session_env(),
                         timeout=60)
    return out.stdout.strip()


def start_session(confined, script, port):
    return subprocess.Popen(confined + [script, sys.executable, "-c", PROBE, str(port)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=session_env())


def report_of(session):
    """The probe's four lines, read while it still listens."""
    return [session.stdout.readline().strip() for _ in range(4)]


def user_namespace_expected():
    """What an "own" session must mark for a user namespace: as real root it needs none, and in one
    no second user exists, so the tests that start a process as another user would skip."""
    with open("/proc/self/uid_map") as uid_map:
        identity = uid_map.read().split() == ["0", "0", "4294967295"]
    return "no" if os.geteuid() == 0 and identity else "yes"


def check_place(name, confined, script, rule, display):
    """The problems seen in one place, empty when the session kept to its rule there."""
    outside = socket.socket()
    outside.bind(("127.0.0.1", 0))
    outside.listen()
    port = outside.getsockname()[1]
    problems = []
    # The second starts while the first listens on the port inside its session.
    held_before = {"first": held_displays()}
    first = start_session(confined, script, port)
    first_report = report_of(first)
    held_before["second"] = held_displays()
    second = start_session(confined, script, port)
    second_report = report_of(second)
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", port)) != 0:
            problems.append("the listener outside the sessions was not reachable from outside")
    outside.close()
    for which, session, report in (("first", first, first_report), ("second", second, second_report)):
        _, errors = session.communicate("", timeout=60)
        print("%s: %s session: %s" % (name, which, report))
        if session.returncode != 0:
            problems.append("%s session ended with %d: %s" % (which, session.returncode, errors))
            continue
        said = errors.count(SHARED_SAYING)
        if rule == "own":
            expected_marks = "marks own " + user_namespace_expected()
            expected_rest = ["outside listener out of reach", "listening on the same port"]
            expected_said = 0
        else:
            expected_marks = "marks shared no"
            expected_rest = ["outside listener reached", "cannot listen: [Errno 98] Address already in use"]
            expected_said = 1
        if report[0] != expected_marks or [report[1], report[3]] != expected_rest:
            problems.append("%s session: expected %s, then %s; got %s" % (which, expected_marks, expected_rest, report))
        display_words = report[2].split()
        if len(display_words) != 6 or display_words[2] != "answers,":
            problems.append("%s session: its display did not answer" % which)
        # Sharing the folder, a number held before would be another server's, its socket replaced.
        elif display_words[5] == "shared" and display_words[1][1:] in held_before[which]:
            problems.append("%s session took display %s, which another X server held" % (which, display_words[1]))
        if said != expected_said:
            problems.append("%s session said %d times that it shares the network, expected %d" %
                            (which, said, expected_said))
    return problems + display.problems()


def check_session_log(script):
    """With a session log, the command keeps its own output and the bus writes to the log."""
    with tempfile.NamedTemporaryFile(prefix="zv-session-log-") as log:
        env = session_env()
        env["ZV_TEST_SESSION_LOG"] = log.name
        out = subprocess.run([script, "sh", "-c", "echo to-out; echo to-err >&2"], capture_output=True, text=True,
                             env=env, timeout=60)
    problems = []
    if out.returncode != 0 or out.stdout != "to-out\n" or "to-err" not in out.stderr:
        problems.append("with a session log, the command's output was %r / %r (exit %d)" %
                        (out.stdout, out.stderr, out.returncode))
    if "dbus-daemon[" in out.stderr:
        problems.append("with a session log, the bus still wrote to the terminal: %r" % out.stderr)
    return problems


def check_warning_about_8384(script, confine):
    """A session that shares the network warns when 127.0.0.1:8384 is held, and finds it out without
    a connection: one would reach whatever listens there, a test's squatter among them."""
    held = socket.socket()
    held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        held.bind(("127.0.0.1", 8384))
    except OSError as e:
        return ["127.0.0.1:8384 could not be taken for the check of the warning: %s" % e]
    held.listen()
    held.setblocking(False)
    problems = []
    with held:
        out = subprocess.run([confine, "every", "--", script, "true"], capture_output=True, text=True,
                             env=session_env(), timeout=60)
        if "127.0.0.1:8384 is held by another program" not in out.stderr:
            problems.append("a session sharing the network did not warn that 127.0.0.1:8384 is held: %r" % out.stderr)
        try:
            held.accept()
            problems.append("a session's start connected to 127.0.0.1:8384")
        except BlockingIOError:
            pass
    return problems


def main():
    script, confine = sys.argv[1], sys.argv[2]
    places = [("a whole machine", []), ("no mount namespace", [confine, "mount", "--"]),
              ("no namespace", [confine, "every", "--"])]
    rules = {name: rule_of(confined, script) for name, confined in places}
    print("the session's rule: %s" % rules)
    problems = []
    if rules["no namespace"] != "shared":
        problems.append("where no namespace can be made the rule says %r" % rules["no namespace"])
    # A network namespace needs no mount namespace.
    if rules["a whole machine"] == "own" and rules["no mount namespace"] != "own":
        problems.append("without a mount namespace the rule says %r" % rules["no mount namespace"])
    if rules["a whole machine"] != "own":
        print("this system allows no network namespace: the sessions here can only share the network")

    display = OutsideDisplay()
    print("the X server outside the sessions: :%s" % display.number)
    try:
        for name, confined in places:
            problems += ["%s: %s" % (name, p) for p in check_place(name, confined, script, rules[name], display)]
    finally:
        display.stop()
    problems += check_session_log(script)
    problems += check_warning_about_8384(script, confine)
    for problem in problems:
        print("PROBLEM: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
