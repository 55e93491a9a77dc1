"""A small W3C WebDriver client over urllib, for WebKitWebDriver on loopback."""

import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__("%s %s: %s" % (status, error, message))
        self.error = error


class Element:
    def __init__(self, session, element_id, selector):
        self.session = session
        self.id = element_id
        self.selector = selector

    def _path(self, suffix=""):
        return "/element/%s%s" % (self.id, suffix)

    def click(self):
        self.session.call("POST", self._path("/click"), {})

    def clear(self):
        self.session.call("POST", self._path("/clear"), {})

    def send_keys(self, text):
        self.session.call("POST", self._path("/value"), {"text": text})

    def text(self):
        return self.session.call("GET", self._path("/text"))

    def prop(self, name):
        return self.session.call("GET", self._path("/property/" + name))

    def enabled(self):
        return self.session.call("GET", self._path("/enabled"))

    def displayed(self):
        return self.session.call("GET", self._path("/displayed"))


class Session:
    def __init__(self, driver_url, capabilities, timeout=120):
        self.base = driver_url.rstrip("/")
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.timeout = timeout
        reply = self._request("POST", self.base + "/session", {"capabilities": capabilities})
        self.id = reply["sessionId"]
        self.capabilities = reply.get("capabilities", {})
        self.url = self.base + "/session/" + self.id

    def _request(self, method, url, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with self.opener.open(req, timeout=self.timeout) as resp:
                payload = json.loads(resp.read().decode() or "{}")
        except urllib.error.HTTPError as err:
            text = err.read().decode(errors="replace")
            try:
                value = json.loads(text).get("value", {})
            except ValueError:
                value = {"error": "unknown", "message": text}
            raise WebDriverError(err.code, value.get("error"), value.get("message")) from None
        return payload.get("value", payload)

    def call(self, method, path, body=None):
        return self._request(method, self.url + path, body)

    def find(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT_KEY], css)

    def by_id(self, element_id):
        return self.find("#" + element_id)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def alert_text(self):
        return self.call("GET", "/alert/text")

    def accept_alert(self):
        self.call("POST", "/alert/accept", {})

    def close(self):
        try:
            self._request("DELETE", self.url)
        except (WebDriverError, OSError):
            pass


def wait_for(what, probe, timeout=30.0, interval=0.25):
    """Calls probe until it gives a true value; fails with `what` and the last value after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
            if last:
                return last
        except (WebDriverError, OSError) as err:
            last = err
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s (last: %r)" % (timeout, what, last))
        time.sleep(interval)
