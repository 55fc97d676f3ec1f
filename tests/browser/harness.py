"""What the browser tests share: the demo server they start, and headless Chromium.

Chromium is driven over its DevTools pipe (--remote-debugging-pipe), so nothing but the
standard library is needed. Every wait has a deadline; a failure prints FAIL and exits 1.
"""

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
DEADLINE = 30.0  # seconds for any single wait


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium_or_skip():
    """The Chromium to drive; without one the test ends here as skipped."""
    chromium = find_chromium()
    if not chromium:
        print("SKIP: no Chromium installed (scripts/setup installs Debian's chromium)")
        sys.exit(SKIP)
    return chromium


class Server:
    """One demo server on a free port of 127.0.0.1 that stops by itself after a minute idle.

    The constructor returns once the server listens; `extra` are further command-line
    options (a web root, a win rate)."""

    def __init__(self, program, data_dir, *extra):
        self.program = program
        self.data_dir = data_dir
        self.process = subprocess.Popen(
            [program, "--port", "0", "--bind", "127.0.0.1", "--data-dir", data_dir,
             "--exit-after-idle", "60"] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()  # printed once it listens
        prefix = "listening on "
        if not line.startswith(prefix):
            self.stop()
            fail("the server did not start: " + line)
        self.base = line[len(prefix):]

    def call(self, endpoint, envelope):
        body = urllib.parse.urlencode({"requestData": envelope}).encode()
        with urllib.request.urlopen(self.base + "/" + endpoint, body, timeout=10) as reply:
            return json.loads(reply.read())

    def guest(self):
        """A new guest: its token and its user id."""
        guest = self.call("genUser.json", "{'clientVersion':7, 'platform':'ios'}")
        return guest["userToken"]["tokenValue"], guest["user"]["userId"]

    def admin(self, *args):
        done = subprocess.run([self.program, "--data-dir", self.data_dir, "admin"] + list(args),
                              capture_output=True, text=True, timeout=DEADLINE)
        if done.returncode != 0:
            fail("admin %s failed: %s" % (" ".join(args), done.stderr))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def high(fd):
    """The same pipe end at a number of 10 or more (the original is closed)."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Browser:
    """One headless Chromium and one page, spoken to over the DevTools pipe."""

    def __init__(self, program, profile):
        to_browser_r, self.to_browser = (high(fd) for fd in os.pipe())
        self.from_browser, from_browser_w = (high(fd) for fd in os.pipe())

        def pipes():
            # Chromium reads commands from fd 3 and writes replies to fd 4; the pipes sit
            # above both, so neither dup2 can overwrite the other's source. Every other
            # descriptor is close-on-exec, so nothing else leaks into the browser.
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(
            [program, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--remote-debugging-pipe", "--user-data-dir=" + profile,
             "--window-size=390,844", "--hide-scrollbars", "about:blank"],
            close_fds=False, preexec_fn=pipes,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + DEADLINE
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        fail(method + " failed: " + json.dumps(reply["error"]))
                    return reply.get("result", {})
            left = deadline - time.monotonic()
            if left <= 0:
                fail("no answer from Chromium to " + method)
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    fail("Chromium went away during " + method)
                self.buffer += chunk

    def open(self, url, ready):
        """Opens `url` in a phone-sized page and waits until `ready` holds there."""
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.send("Target.attachToTarget",
                             {"targetId": target["targetId"], "flatten": True}, session=False)
        self.session = attached["sessionId"]
        self.send("Page.enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        self.send("Page.navigate", {"url": url})
        self.wait_for("document.readyState === 'complete' && " + ready)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            fail("the page threw on " + expression + ": " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression):
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.1)
        fail("the page never came to: " + expression)

    def click(self, selector):
        """A real mouse click at the middle of the element, as a finger would tap."""
        box = self.evaluate(
            "(function () { var r = document.querySelector(%s).getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1})

    def screenshot(self, path):
        shot = self.send("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

    def stop(self):
        try:
            os.close(self.to_browser)  # Chromium quits when its command pipe closes
        except OSError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.from_browser)


class PageTest:
    """What a page test runs in, as `with PageTest(__doc__, prefix, *server_options) as test`:
    its arguments (SERVER_PROGRAM OUTPUT_DIR; else it fails with `usage`), a demo server
    with `server_options` in a folder of its own, and one browser started on first use.
    Skipped without Chromium; the browser and the server stop however the test ends."""

    def __init__(self, usage, prefix, *server_options):
        if len(sys.argv) != 3:
            fail(usage)
        program, self.output_dir = sys.argv[1], sys.argv[2]
        self.chromium = chromium_or_skip()
        os.makedirs(self.output_dir, exist_ok=True)
        self.work = tempfile.TemporaryDirectory(prefix=prefix)
        self._browser = None
        self.server = Server(program, os.path.join(self.work.name, "data"), *server_options)

    def browser(self):
        if not self._browser:
            self._browser = Browser(self.chromium, os.path.join(self.work.name, "profile"))
        return self._browser

    def output(self, name):
        """Where a file the test leaves for people to look at goes."""
        return os.path.join(self.output_dir, name)

    def __enter__(self):
        return self

    def __exit__(self, *error):
        try:
            if self._browser:
                self._browser.stop()
            self.server.stop()
        finally:
            self.work.cleanup()
        return False
