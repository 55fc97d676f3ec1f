#!/usr/bin/env python3
"""The pay-for-another page in headless Chromium against a real demo server.

The asker makes a request whose line holds markup; the page must show it as text. A friend
picks a pack and pays through the page's own script; the asker's next scores reply must
carry the coins. Chromium is driven over its DevTools pipe (--remote-debugging-pipe), so
nothing but the standard library is needed. Every wait has a deadline.

usage: pay_other_page.py SERVER_PROGRAM OUTPUT_DIR
Exits 77 (skipped) when no Chromium is installed.
"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
DEADLINE = 30.0  # seconds for any single wait
MEMO = '<script>alert("钱")</script> 帮我充点值吧 & 谢谢'


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Server:
    def __init__(self, program, data_dir):
        self.process = subprocess.Popen(
            [program, "--port", "0", "--bind", "127.0.0.1", "--data-dir", data_dir,
             "--exit-after-idle", "60"],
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
        import select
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

    def open(self, url, ready="!!document.getElementById('memo')"):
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
        import base64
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


def crystal(scores):
    for record in scores["resultList"]:
        if record["scoreType"] == "crystal":
            return record["scoreValue"]
    fail("no crystal in " + json.dumps(scores))


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    program, output_dir = sys.argv[1], sys.argv[2]
    chromium = find_chromium()
    if not chromium:
        print("SKIP: no Chromium installed (scripts/setup installs Debian's chromium)")
        sys.exit(SKIP)
    os.makedirs(output_dir, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="pelora-browser-") as work:
        server = Server(program, os.path.join(work, "data"))
        browser = None
        try:
            guest = server.call("genUser.json", "{'clientVersion':7, 'platform':'ios'}")
            token = guest["userToken"]["tokenValue"]
            user_id = guest["user"]["userId"]
            escaped_memo = MEMO.replace("\\", "\\\\").replace("'", "\\'")
            request = server.call("dollPayOther.json",
                                  "{'userToken':'%s', 'memo':'%s'}" % (token, escaped_memo))
            if not request["success"]:
                fail("dollPayOther.json refused: " + json.dumps(request))
            before = crystal(server.call("queryUserScore.json", "{'userToken':'%s'}" % token))
            url = "%s/online_zww_api/payOther?%s" % (server.base, urllib.parse.urlencode(
                {"userId": user_id, "payOrder": request["payOrder"]}))

            browser = Browser(chromium, os.path.join(work, "profile"))
            browser.open(url)
            shown = browser.evaluate("document.getElementById('memo').textContent")
            if shown != MEMO:
                fail("the request line shows as %r, not %r" % (shown, MEMO))
            if browser.evaluate("document.querySelectorAll('#memo *').length") != 0:
                fail("the request line became markup")
            if browser.evaluate("document.scripts.length") != 1:
                fail("the page holds a script it did not write")
            if "娃娃" not in browser.evaluate("document.getElementById('asker').textContent"):
                fail("the page does not say who asks")
            browser.screenshot(os.path.join(output_dir, "pay-other-page.png"))

            browser.click('.pack[data-product="COIN_30"]')
            browser.wait_for("!document.getElementById('pay').disabled")
            browser.click("#pay")
            browser.wait_for("document.getElementById('status').className.indexOf('done') >= 0"
                             " || document.getElementById('status').className.indexOf('error')"
                             " >= 0")
            status = browser.evaluate("document.getElementById('status').textContent")
            browser.screenshot(os.path.join(output_dir, "pay-other-paid.png"))
            if "330" not in status or "成功" not in status:
                fail("the page says %r after paying" % status)

            after = crystal(server.call("queryUserScore.json", "{'userToken':'%s'}" % token))
            if after != before + 330:
                fail("the asker has %d coins after a friend paid 330 on top of %d"
                     % (after, before))
            details = server.call("queryScoreDetail.json",
                                  "{'userToken':'%s', 'count':20, 'pageNum': 1}" % token)
            kinds = [d["eventType"] for d in details["scoreDetails"]]
            if kinds != ["PAY_OTHER"]:
                fail("the friend's payment was recorded as %r" % kinds)
            # The request is paid: opening the link again says so and offers nothing.
            browser.send("Page.navigate", {"url": url})
            browser.wait_for("document.readyState === 'complete' && !!document.getElementById("
                             "'memo') && !document.getElementById('pay')")
        finally:
            if browser:
                browser.stop()
            server.stop()
    print("PASS: the page showed the line as text, a friend paid, the asker got 330 coins")


if __name__ == "__main__":
    main()
