#!/usr/bin/env python3
"""Local stand-in for the Zoderi Voroz service, with its own Syncthing, on loopback only.

It answers the app-password endpoint (HTTP Basic), create-code, enroll, heartbeat, disconnect and
report-issue. Enrollment provisions the device in the server's own Syncthing: the device is added
and a folder is shared with it before the reply goes out. Every request is logged to standard
output and, as one JSON object per line, to the request log.
"""

import argparse
import base64
import datetime
import hmac
import json
import os
import re
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from syncthing_home import prepare_home  # noqa: E402

DEVICE_ID_RE = re.compile(r"^[A-Z2-7]{7}(-[A-Z2-7]{7}){7}$")
CODE_LIFETIME_S = 600


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")


class ServerSyncthing:
    """The service's own Syncthing: a child process on loopback with a key of our own."""

    def __init__(self, binary, home, log_path):
        self.binary = binary
        self.home = home
        self.gui_port = free_port()
        self.listen_port = free_port()
        self.api_key = secrets.token_urlsafe(24)
        self.base = "http://127.0.0.1:%d" % self.gui_port
        self.log_path = log_path
        self.proc = None
        self.device_id = None

    def start(self):
        prepare_home(self.binary, self.home, self.listen_port)
        env = dict(os.environ)
        # The key goes through the environment so that it is not on the command line.
        env.update({"STGUIAPIKEY": self.api_key, "STMONITORED": "yes", "STNOUPGRADE": "1"})
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(proxy, None)
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            [self.binary, "serve", "--home", self.home, "--gui-address", "127.0.0.1:%d" % self.gui_port,
             "--no-browser", "--no-restart", "--no-upgrade"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env)
        log.close()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("syncthing exited with %s (see %s)" % (self.proc.returncode, self.log_path))
            try:
                status = self.rest("GET", "/rest/system/status")
                self.device_id = status["myID"]
                return
            except (OSError, ValueError, KeyError):
                time.sleep(0.3)
        raise RuntimeError("syncthing did not answer within 60 s")

    def rest(self, method, path, body=None):
        data = None if body is None else json.dumps(body, sort_keys=True).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"X-API-Key": self.api_key})
        if data is not None:
            req.add_header("Content-Type", "application/json")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as resp:
            text = resp.read().decode()
        return json.loads(text) if text.strip() else None

    def address(self):
        return "tcp://127.0.0.1:%d" % self.listen_port

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        try:
            self.rest("POST", "/rest/system/shutdown")
            self.proc.wait(timeout=10)
        except Exception:  # noqa: BLE001 - a shutdown that fails falls back to a kill
            self.proc.kill()
            self.proc.wait()


class Service:
    """Accounts, app passwords, codes, devices and tokens, all in memory."""

    def __init__(self, syncthing, folders_dir, url, user, password):
        self.lock = threading.Lock()
        self.syncthing = syncthing
        self.folders_dir = folders_dir
        self.url = url
        self.users = {user: password}
        self.app_passwords = {}   # app password -> user
        self.codes = {}           # code -> {"user", "issued", "used"}
        self.devices = {}         # id -> record (no secret)
        self.tokens = {}          # agent token -> device id
        self.next_device_id = 1
        self.faults = {}          # path -> (status, body, content type): the next answer there

    def check_password(self, user, password):
        known = self.users.get(user)
        return known is not None and hmac.compare_digest(known.encode(), password.encode())

    def take_fault(self, path):
        with self.lock:
            return self.faults.pop(path, None)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZoderiVorozDev/1"
    service = None
    log_file = None
    log_lock = threading.Lock()

    # ---- plumbing -------------------------------------------------------------------------

    def log_message(self, fmt, *args):  # the request log below replaces the default one
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def form(self):
        self.raw_body = self.read_body()
        pairs = urllib.parse.parse_qsl(self.raw_body.decode("utf-8", "replace"), keep_blank_values=True)
        fields = {}
        for key, value in pairs:
            fields.setdefault(key, value)
        return fields

    def basic_auth(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return None
        try:
            decoded = base64.b64decode(header[6:], validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return None
        user, sep, password = decoded.partition(":")
        return (user, password) if sep else None

    def send(self, status, payload, content_type="application/json"):
        """Keeps the answer; `dispatch` writes it after the request is logged."""
        body = payload if isinstance(payload, bytes) else (
            payload.encode() if isinstance(payload, str) else json.dumps(payload).encode())
        self.status = status
        self.answer = (status, body, content_type)

    def write_answer(self):
        status, body, content_type = self.answer
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, **fields):
        entry = {"time": now_iso(), "method": self.command, "path": urllib.parse.urlsplit(self.path).path,
                 "status": getattr(self, "status", 0)}
        entry.update(self.note)
        entry.update(fields)
        with self.log_lock:
            print("[dev-server] %s %s -> %s %s" % (entry["method"], entry["path"], entry["status"],
                                                  json.dumps(self.note, ensure_ascii=False)), flush=True)
            self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log_file.flush()

    def dispatch(self):
        self.note = {}
        self.status = 0
        path = urllib.parse.urlsplit(self.path).path
        routes = {
            ("GET", "/app/ocs/v2.php/core/getapppassword"): self.app_password,
            ("POST", "/dorodaz/create-code"): self.create_code,
            ("POST", "/dorodaz/enroll"): self.enroll,
            ("POST", "/dorodaz/heartbeat"): self.heartbeat,
            ("POST", "/dorodaz/disconnect"): self.disconnect,
            ("POST", "/dorodaz/report-issue"): self.report_issue,
            ("POST", "/_dev/fail-next"): self.dev_fail_next,
            ("GET", "/_dev/state"): self.dev_state,
        }
        route = routes.get((self.command, path))
        try:
            if route is None:
                self.read_body()
                self.send(404, {"error": "not_found"})
            else:
                fault = None if path.startswith("/_dev/") else self.service.take_fault(path)
                if fault is not None:
                    self.read_body()
                    self.note["injected_fault"] = True
                    self.send(fault[0], fault[1].encode(), fault[2])
                else:
                    route()
        except Exception as err:  # noqa: BLE001 - a broken handler answers 500 and stays up
            self.note["error"] = repr(err)
        if not self.status:
            self.send(500, {"error": "internal"})
        # Logged before the answer goes out, so whoever got the answer finds the request in the log.
        self.record()
        self.write_answer()

    do_GET = dispatch
    do_POST = dispatch

    # ---- the service's endpoints ----------------------------------------------------------

    def app_password(self):
        self.read_body()
        creds = self.basic_auth()
        self.note["user"] = creds[0] if creds else None
        if creds is None or not self.service.check_password(*creds):
            self.send(401, {"ocs": {"meta": {"status": "failure", "statuscode": 401,
                                             "message": "Unauthorized"}, "data": []}})
            return
        if self.headers.get("OCS-APIRequest", "").lower() != "true":
            self.send(400, {"ocs": {"meta": {"status": "failure", "statuscode": 400,
                                             "message": "OCS-APIRequest header missing"}, "data": []}})
            return
        app_password = secrets.token_urlsafe(32)
        with self.service.lock:
            self.service.app_passwords[app_password] = creds[0]
        self.send(200, {"ocs": {"meta": {"status": "ok", "statuscode": 200, "message": "OK"},
                                "data": {"apppassword": app_password}}})

    def create_code(self):
        fields = self.form()
        creds = self.basic_auth()
        self.note.update(user=creds[0] if creds else None, name=fields.get("name"), os=fields.get("os"))
        with self.service.lock:
            owner = self.service.app_passwords.get(creds[1]) if creds else None
        if creds is None or owner is None or not hmac.compare_digest(owner.encode(), creds[0].encode()):
            self.send(401, {"error": "unauthorized"})
            return
        code = secrets.token_hex(8).upper()
        with self.service.lock:
            self.service.codes[code] = {"user": owner, "issued": time.monotonic(), "used": False}
        self.send(200, {"code": code, "expires_in": CODE_LIFETIME_S})

    def enroll(self):
        fields = self.form()
        name = fields.get("device_name", "")
        st_id = fields.get("syncthing_device_id", "")
        self.note.update(device_name=name, os=fields.get("os"), syncthing_device_id=st_id)
        missing = [k for k in ("code", "device_name", "os", "syncthing_device_id") if k not in fields]
        if missing:
            self.send(400, {"error": "missing_fields", "fields": missing})
            return
        if not DEVICE_ID_RE.match(st_id):
            self.send(400, {"error": "invalid_syncthing_device_id"})
            return
        svc = self.service
        with svc.lock:
            entry = svc.codes.get(fields["code"])
            if entry is None or time.monotonic() - entry["issued"] > CODE_LIFETIME_S:
                self.send(404, {"error": "unknown_code"})
                return
            if entry["used"]:
                self.send(409, {"error": "code_already_used"})
                return
            entry["used"] = True
            device_id = svc.next_device_id
            svc.next_device_id += 1
        device_name = name if name.strip() else "appareil-%d" % device_id
        folder_id = "zv-%d-%s" % (device_id, secrets.token_hex(3))
        folder_path = os.path.join(svc.folders_dir, folder_id)
        os.makedirs(folder_path, exist_ok=True)
        open(os.path.join(folder_path, ".stfolder"), "a").close()
        # The device must be known to the server's Syncthing before the agent dials.
        svc.syncthing.rest("PUT", "/rest/config/devices/" + st_id, {
            "deviceID": st_id, "name": device_name, "addresses": ["dynamic"], "autoAcceptFolders": False})
        svc.syncthing.rest("PUT", "/rest/config/folders/" + folder_id, {
            "id": folder_id, "label": "Zirora " + device_name, "path": folder_path, "type": "sendreceive",
            "devices": [{"deviceID": svc.syncthing.device_id}, {"deviceID": st_id}],
            "fsWatcherEnabled": True, "fsWatcherDelayS": 1, "rescanIntervalS": 60})
        token = secrets.token_urlsafe(32)
        with svc.lock:
            svc.tokens[token] = device_id
            svc.devices[device_id] = {
                "id": device_id, "user": entry["user"], "name": device_name, "os": fields["os"],
                "syncthing_device_id": st_id, "folder_id": folder_id, "folder_path": folder_path,
                "enrolled_at": now_iso(), "last_heartbeat": None, "disconnected": False, "reports": 0}
        self.note["device_id"] = device_id
        self.send(200, {
            "server_url": svc.url, "device_id": device_id, "device_name": device_name,
            "agent_token": token, "sync_folder": folder_id,
            "syncthing": {"folder_id": folder_id, "server_device_id": svc.syncthing.device_id,
                          "server_addresses": [svc.syncthing.address()]}})

    def device_for_token(self, fields):
        with self.service.lock:
            device_id = self.service.tokens.get(fields.get("password", ""))
            device = self.service.devices.get(device_id)
        if device is None:
            self.send(401, {"error": "unauthorized"})
            return None
        self.note["device_id"] = device["id"]
        return device

    def heartbeat(self):
        device = self.device_for_token(self.form())
        if device is None:
            return
        with self.service.lock:
            device["last_heartbeat"] = now_iso()
        self.send(200, {"status": "ok"})

    def disconnect(self):
        fields = self.form()
        with self.service.lock:
            device_id = self.service.tokens.pop(fields.get("password", ""), None)
            device = self.service.devices.get(device_id)
            if device is not None:
                device["disconnected"] = True
        if device is None:
            self.send(401, {"error": "unauthorized"})
            return
        self.note["device_id"] = device["id"]
        try:
            self.service.syncthing.rest("DELETE", "/rest/config/devices/" + device["syncthing_device_id"])
        except (OSError, ValueError):
            self.note["syncthing_cleanup_failed"] = True
        self.send(200, {"status": "disconnected"})

    def report_issue(self):
        fields = self.form()
        device = self.device_for_token(fields)
        if device is None:
            return
        try:
            diagnostics = json.loads(fields.get("diagnostics", ""))
        except ValueError:
            self.note["diagnostics_raw"] = fields.get("diagnostics")
            self.send(400, {"error": "invalid_diagnostics"})
            return
        self.note.update(message=fields.get("message"), diagnostics=diagnostics)
        with self.service.lock:
            device["reports"] += 1
            number = device["reports"]
        self.send(201, {"status": "received", "report": number})

    # ---- controls for tests (loopback only, like the whole server) ------------------------

    def dev_fail_next(self):
        spec = json.loads(self.read_body() or b"{}")
        with self.service.lock:
            self.service.faults[spec["path"]] = (int(spec["status"]), spec.get("body", ""),
                                                 spec.get("content_type", "text/plain; charset=utf-8"))
        self.note["fault_for"] = spec["path"]
        self.send(200, {"status": "armed"})

    def dev_state(self):
        self.read_body()
        with self.service.lock:
            devices = [dict(d) for d in self.service.devices.values()]
        self.send(200, {"devices": devices, "syncthing_device_id": self.service.syncthing.device_id})


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1, made at each start."""
    cert = os.path.join(directory, "server.crt")
    key = os.path.join(directory, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "7", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser(description="Zoderi Voroz dev server (loopback only)")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--state-dir", help="default: a new temporary folder, removed at exit")
    parser.add_argument("--syncthing", default=shutil.which("syncthing") or "syncthing")
    parser.add_argument("--user", default="demo")
    parser.add_argument("--password", help="default: a random one, printed at start")
    parser.add_argument("--https", action="store_true", help="serve HTTPS with a certificate made at start")
    parser.add_argument("--ready-file", help="written as JSON once the server answers")
    args = parser.parse_args()

    own_state = args.state_dir is None
    state_dir = tempfile.mkdtemp(prefix="zv-dev-server-") if own_state else os.path.abspath(args.state_dir)
    os.makedirs(state_dir, mode=0o700, exist_ok=True)
    folders_dir = os.path.join(state_dir, "folders")
    os.makedirs(folders_dir, exist_ok=True)
    password = args.password or secrets.token_urlsafe(12)

    syncthing = ServerSyncthing(args.syncthing, os.path.join(state_dir, "syncthing"),
                                os.path.join(state_dir, "syncthing.log"))
    syncthing.start()

    httpd = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    httpd.daemon_threads = True
    scheme = "http"
    if args.https:
        cert, key = make_certificate(state_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
        scheme = "https"
    url = "%s://127.0.0.1:%d" % (scheme, httpd.server_address[1])

    Handler.service = Service(syncthing, folders_dir, url, args.user, password)
    Handler.log_file = open(os.path.join(state_dir, "requests.jsonl"), "a", encoding="utf-8")

    def stop(*_):
        threading.Thread(target=httpd.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    print("Zoderi Voroz dev server: %s" % url, flush=True)
    print("  demo account: user %s, password %s" % (args.user, password), flush=True)
    print("  Syncthing device %s at %s" % (syncthing.device_id, syncthing.address()), flush=True)
    print("  folders in %s, request log %s" % (folders_dir, Handler.log_file.name), flush=True)
    if args.ready_file:
        ready = {"url": url, "user": args.user, "password": password, "state_dir": state_dir,
                 "folders_dir": folders_dir, "request_log": Handler.log_file.name,
                 "syncthing_device_id": syncthing.device_id, "syncthing_address": syncthing.address(),
                 "syncthing_api": syncthing.base, "syncthing_api_key": syncthing.api_key,
                 "pid": os.getpid()}
        if args.https:
            ready["certificate"] = cert
        tmp = args.ready_file + ".tmp"
        with open(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump(ready, f)
        os.replace(tmp, args.ready_file)
    try:
        httpd.serve_forever()
    finally:
        httpd.server_close()
        syncthing.stop()
        Handler.log_file.close()
        if own_state:
            shutil.rmtree(state_dir, ignore_errors=True)
        print("[dev-server] stopped", flush=True)


if __name__ == "__main__":
    main()
