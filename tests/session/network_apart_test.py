"""Two test sessions at once never meet, and neither meets what listens on the machine's loopback:
where the system allows it, each session has a network namespace of its own.

Usage: network_apart_test.py <scripts/with-test-session.sh>
Exits 77 (skipped) when this system allows no network namespace and the session said so."""
import socket
import subprocess
import sys

SKIPPED = 77

# Runs inside a session: reports its marks and whether the outside listener is in reach, then
# listens on the same port itself until its standard input closes.
PROBE = r"""
import os, socket, sys
port = int(sys.argv[1])
print("marks %s %s" % (os.environ.get("ZV_TEST_SESSION_NETNS"), os.environ.get("ZV_TEST_SESSION_USERNS")))
with socket.socket() as probe:
    print("outside listener " + ("reached" if probe.connect_ex(("127.0.0.1", port)) == 0 else "out of reach"))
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


def namespaces_allowed():
    for command in (["unshare", "--net", "true"], ["unshare", "--user", "--map-root-user", "--net", "true"]):
        if subprocess.run(command, stderr=subprocess.DEVNULL).returncode == 0:
            return True
    return False


def start_session(script, port):
    return subprocess.Popen([script, sys.executable, "-c", PROBE, str(port)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def report_of(session):
    """The probe's three lines, read while it still listens."""
    return [session.stdout.readline().strip() for _ in range(3)]


def main():
    script = sys.argv[1]
    outside = socket.socket()
    outside.bind(("127.0.0.1", 0))
    outside.listen()
    port = outside.getsockname()[1]

    # The second starts while the first listens on the port inside its session.
    first = start_session(script, port)
    first_report = report_of(first)
    second = start_session(script, port)
    second_report = report_of(second)
    with socket.socket() as probe:
        outside_kept = probe.connect_ex(("127.0.0.1", port)) == 0
    errors = {}
    for name, session in (("first", first), ("second", second)):
        _, errors[name] = session.communicate("", timeout=60)
        if session.returncode != 0:
            print("%s session ended with %d: %s" % (name, session.returncode, errors[name]))
            return 1

    if not namespaces_allowed():
        said = "the session shares the machine's network" in errors["first"]
        print("no network namespace here; the session %s" % ("said so" if said else "did NOT say so"))
        return SKIPPED if said and first_report[0] == "marks shared no" else 1

    expected = ["outside listener out of reach", "listening on the same port"]
    ok = True
    for name, report in (("first", first_report), ("second", second_report)):
        print("%s session: %s" % (name, report))
        if not report[0].startswith("marks own ") or report[1:] != expected:
            print("  expected marks own, then %s" % expected)
            ok = False
    if not outside_kept:
        print("the listener outside the sessions was not reachable from outside")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
