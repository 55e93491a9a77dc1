#!/usr/bin/env python3
"""A program that holds a TCP port of 127.0.0.1 as another local user's program would (the tests'
ForeignListener and the end-to-end squatter run it): bound at once (or as soon as the connections
of an earlier server there have left TIME_WAIT), listening at once or only once a process whose
command line holds WAIT_TEXT shows in /proc, then accepting every connection.

Usage: foreign_listener.py PORT WAIT_TEXT DUAL_STACK REUSE_PORT ANY_IPV4 [REUSE_ADDRESS ONE_CONNECTION LOOPBACK_DEVICE]
(the flags are 0 or 1). With ONE_CONNECTION it closes its listener once it has accepted one
connection, and keeps that connection. With LOOPBACK_DEVICE its socket is bound to the loopback
device (SO_BINDTODEVICE "lo", which needs no privilege on an unbound socket).
Standard output, a line each: "port N", "listening", "conn", "closed", "data HEX", "end" (a
connection's other side ended it; every byte it sent came before).
"""
import errno, os, select, socket, sys, time
# TIME_WAIT lasts 60 s on Linux; the rest is margin.
BIND_WAIT_SECONDS = 75
port, wait_text, dual, reuse, anywhere = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1", sys.argv[4] == "1", sys.argv[5] == "1"
reuse_address, one_connection, loopback_device = [len(sys.argv) > i and sys.argv[i] == "1" for i in (6, 7, 8)]
if dual:
    s = socket.socket(socket.AF_INET6)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
else:
    s = socket.socket()
if reuse:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
# No SO_REUSEADDR unless asked (as Syncthing's own listener sets it): a socket that is only bound
# keeps every other bind off the port. Without it, the connections an earlier server on the port
# closed first keep the bind off for up to a minute (TIME_WAIT), so a busy port is tried again
# until then.
if reuse_address:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if loopback_device:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"lo")
bind_deadline = time.monotonic() + BIND_WAIT_SECONDS
while True:
    try:
        s.bind(("::" if dual else "0.0.0.0" if anywhere else "127.0.0.1", port))
        break
    except OSError as e:
        if e.errno != errno.EADDRINUSE or port == 0 or time.monotonic() > bind_deadline:
            raise
        time.sleep(0.2)
print("port", s.getsockname()[1], flush=True)

def seen():
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if wait_text.encode() in f.read():
                    return True
        except OSError:
            pass
    return False

while wait_text and not seen():
    time.sleep(0.005)
s.listen(64)
print("listening", flush=True)
conns = []
while True:
    ready, _, _ = select.select(([] if s.fileno() < 0 else [s]) + conns, [], [])
    for r in ready:
        if r is s:
            c, _ = s.accept()
            conns.append(c)
            print("conn", flush=True)
            if one_connection:
                s.close()
                print("closed", flush=True)
            continue
        try:
            data = r.recv(65536)
        except OSError:
            data = b""
        if data:
            print("data", data.hex(), flush=True)
        else:
            conns.remove(r)
            r.close()
            print("end", flush=True)
