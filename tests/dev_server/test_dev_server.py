"""The dev server against its own real Syncthing: accounts, codes, provisioning, tokens, the log."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEV_SERVER = os.path.join(ROOT, "tools", "dev-server", "dev_server.py")
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(url, method="GET", form=None, auth=None, headers=None):
    data = None if form is None else urllib.parse.urlencode(form).encode()
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    if auth:
        req.add_header("Authorization", "Basic " + base64.b64encode(("%s:%s" % auth).encode()).decode())
    try:
        with OPENER.open(req, timeout=20) as resp:
            return resp.status, resp.read().decode()
    except urllib.error.HTTPError as err:
        return err.code, err.read().decode()


def agent_device_id(folder):
    """A real Syncthing device id, from keys made in `folder`."""
    subprocess.run(["syncthing", "generate", "--home", folder, "--no-default-folder"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = subprocess.run(["syncthing", "--home", folder, "--device-id"], check=True,
                         capture_output=True, text=True).stdout
    return out.strip().splitlines()[-1]


class DevServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zv-dev-server-test-")
        cls.ready = os.path.join(cls.work, "ready.json")
        cls.out = open(os.path.join(cls.work, "out.txt"), "w")
        cls.proc = subprocess.Popen([sys.executable, DEV_SERVER, "--state-dir", os.path.join(cls.work, "state"),
                                     "--ready-file", cls.ready], stdout=cls.out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 90
        while not os.path.exists(cls.ready):
            if cls.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("dev server did not start: " + open(cls.out.name).read())
            time.sleep(0.2)
        with open(cls.ready) as f:
            cls.info = json.load(f)
        cls.url = cls.info["url"]
        cls.device = agent_device_id(os.path.join(cls.work, "agent"))

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=30)
        cls.out.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def app_password(self, password=None):
        return call(self.url + "/app/ocs/v2.php/core/getapppassword?format=json",
                    auth=(self.info["user"], password or self.info["password"]),
                    headers={"OCS-APIRequest": "true", "Accept": "application/json"})

    def code(self):
        status, body = self.app_password()
        self.assertEqual(status, 200)
        app = json.loads(body)["ocs"]["data"]["apppassword"]
        status, body = call(self.url + "/dorodaz/create-code", "POST", {"name": "PC", "os": "linux"},
                            auth=(self.info["user"], app))
        self.assertEqual(status, 200)
        return json.loads(body)["code"]

    def enroll(self, code, name="PC bureau"):
        return call(self.url + "/dorodaz/enroll", "POST",
                    {"code": code, "device_name": name, "os": "linux", "syncthing_device_id": self.device})

    def syncthing(self, path):
        req = urllib.request.Request(self.info["syncthing_api"] + path,
                                     headers={"X-API-Key": self.info["syncthing_api_key"]})
        with OPENER.open(req, timeout=10) as resp:
            return json.loads(resp.read())

    def log(self):
        with open(self.info["request_log"], encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_credentials_are_checked(self):
        cases = [
            ("wrong password", ("demo", "wrong"), 401),
            ("unknown user", ("nobody", "x"), 401),
        ]
        for name, auth, status in cases:
            with self.subTest(name):
                got, _ = call(self.url + "/app/ocs/v2.php/core/getapppassword?format=json", auth=auth,
                              headers={"OCS-APIRequest": "true"})
                self.assertEqual(got, status)
        with self.subTest("no Basic authentication"):
            self.assertEqual(call(self.url + "/app/ocs/v2.php/core/getapppassword?format=json")[0], 401)
        with self.subTest("create-code with the account password instead of an app password"):
            got, _ = call(self.url + "/dorodaz/create-code", "POST", {"name": "x", "os": "linux"},
                          auth=(self.info["user"], self.info["password"]))
            self.assertEqual(got, 401)

    def test_enrollment_provisions_syncthing_before_answering(self):
        status, body = self.enroll(self.code())
        self.assertEqual(status, 200, body)
        reply = json.loads(body)
        self.assertEqual(list(reply), ["server_url", "device_id", "device_name", "agent_token", "sync_folder",
                                       "syncthing"])
        self.assertEqual(list(reply["syncthing"]), ["folder_id", "server_device_id", "server_addresses"])
        self.assertEqual(reply["syncthing"]["server_device_id"], self.info["syncthing_device_id"])
        self.assertEqual(reply["syncthing"]["server_addresses"], [self.info["syncthing_address"]])
        devices = {d["deviceID"]: d for d in self.syncthing("/rest/config/devices")}
        self.assertIn(self.device, devices)
        folder = self.syncthing("/rest/config/folders/" + reply["syncthing"]["folder_id"])
        self.assertEqual(sorted(d["deviceID"] for d in folder["devices"]),
                         sorted([self.device, self.info["syncthing_device_id"]]))
        self.assertTrue(os.path.isdir(folder["path"]))

    def test_a_code_is_used_once(self):
        code = self.code()
        self.assertEqual(self.enroll(code)[0], 200)
        status, body = self.enroll(code)
        self.assertEqual(status, 409)
        self.assertEqual(json.loads(body), {"error": "code_already_used"})
        self.assertEqual(self.enroll("NOPE")[0], 404)

    def test_an_empty_device_name_gets_one_from_the_server(self):
        status, body = self.enroll(self.code(), name="")
        self.assertEqual(status, 200)
        self.assertRegex(json.loads(body)["device_name"], r"^appareil-\d+$")

    def test_the_token_works_until_the_disconnection(self):
        token = json.loads(self.enroll(self.code())[1])["agent_token"]
        beat = lambda: call(self.url + "/dorodaz/heartbeat", "POST", {"password": token})[0]  # noqa: E731
        self.assertEqual(beat(), 200)
        diagnostics = json.dumps({"app_version": "0.3.0", "has_folder": False})
        status, _ = call(self.url + "/dorodaz/report-issue", "POST",
                         {"password": token, "message": "Ça & ça = +", "diagnostics": diagnostics})
        self.assertEqual(status, 201)
        report = [e for e in self.log() if e["path"] == "/dorodaz/report-issue"][-1]
        self.assertEqual(report["message"], "Ça & ça = +")
        self.assertEqual(report["diagnostics"], {"app_version": "0.3.0", "has_folder": False})
        self.assertEqual(call(self.url + "/dorodaz/disconnect", "POST", {"password": token})[0], 200)
        self.assertEqual(beat(), 401)
        self.assertEqual(call(self.url + "/dorodaz/report-issue", "POST",
                              {"password": token, "message": "m", "diagnostics": "{}"})[0], 401)

    def test_an_injected_fault_answers_once(self):
        req = urllib.request.Request(self.url + "/_dev/fail-next", method="POST", data=json.dumps(
            {"path": "/dorodaz/enroll", "status": 500, "body": "<b>x</b>"}).encode())
        OPENER.open(req, timeout=10).read()
        self.assertEqual(self.enroll(self.code()), (500, "<b>x</b>"))
        self.assertEqual(self.enroll(self.code())[0], 200)

    def test_the_log_holds_no_secret(self):
        code = self.code()
        token = json.loads(self.enroll(code)[1])["agent_token"]
        call(self.url + "/dorodaz/heartbeat", "POST", {"password": token})
        with open(self.info["request_log"], encoding="utf-8") as f:
            text = f.read()
        for secret in (self.info["password"], token, code):
            self.assertNotIn(secret, text)
        self.assertIn("/dorodaz/heartbeat", text)


if __name__ == "__main__":
    unittest.main()
