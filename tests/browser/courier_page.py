#!/usr/bin/env python3
"""The courier's tracking page in headless Chromium against a real demo server.

A player wins two dolls, ships them to an address whose first part holds markup, and the
operator posts the shipment with a tracking number. The page of that number must show the
city as text, the number and both steps, and nothing of the receiver; an unknown number
gets a friendly page with status 404. Every wait has a deadline.

usage: courier_page.py SERVER_PROGRAM OUTPUT_DIR
Exits 77 (skipped) when no Chromium is installed.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pay_other_page import DEADLINE, SKIP, Browser, fail, find_chromium  # noqa: E402

ADDRESS = '<img src=x onerror="alert(1)">杭州市西湖区文三路1号'
CITY = '<img src=x onerror="alert(1)">杭州市'
TRACKING = "SF1234567890"


class Server:
    def __init__(self, program, data_dir):
        self.program = program
        self.data_dir = data_dir
        self.process = subprocess.Popen(
            [program, "--port", "0", "--bind", "127.0.0.1", "--data-dir", data_dir,
             "--exit-after-idle", "60", "--win-rate", "1"],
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


def free_machine(server, token):
    dolls = server.call("queryDoll.json", "{'userToken':'%s'}" % token)
    for doll in dolls.get("dollItemModels", []):
        for machine in doll.get("doMachineModels", []):
            if machine.get("machineStatus") == "FREE":
                return machine["machineId"]
    fail("no free machine in " + json.dumps(dolls)[:400])


def win_a_doll(server, token, user_id, machine, count_before):
    fields = "{'userToken':'%s', 'machineId':'%s', 'userId':'%s'" % (token, machine, user_id)
    started = server.call("startGame.json", fields + "}")
    if not started["success"]:
        fail("startGame.json refused: " + json.dumps(started))
    server.call("dollCommand.json", fields + ", 'commandType':'CATCH'}")
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline:
        records = server.call("queryDollAction.json", "{'userToken':'%s', 'count':20,"
                              " 'pageNum':1, 'actionResult':'SUCCESS'}" % token)
        won = records.get("userDollActions", [])
        if len(won) > count_before:
            return won[0]["id"]
        time.sleep(0.2)
    fail("the round never ended")


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            return reply.status, dict(reply.headers)
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers)


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    program, output_dir = sys.argv[1], sys.argv[2]
    chromium = find_chromium()
    if not chromium:
        print("SKIP: no Chromium installed (scripts/setup installs Debian's chromium)")
        sys.exit(SKIP)
    os.makedirs(output_dir, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="pelora-courier-") as work:
        server = Server(program, os.path.join(work, "data"))
        browser = None
        try:
            guest = server.call("genUser.json", "{'clientVersion':7, 'platform':'ios'}")
            token = guest["userToken"]["tokenValue"]
            user_id = guest["user"]["userId"]
            machine = free_machine(server, token)
            first = win_a_doll(server, token, user_id, machine, 0)
            second = win_a_doll(server, token, user_id, machine, 1)
            escaped = ADDRESS.replace("\\", "\\\\").replace("'", "\\'")
            shipped = server.call(
                "sendDoll.json",
                "{'userToken':'%s', 'userName':'阿九', 'userPhone':13800138000, 'userAdd':'%s',"
                " 'postage':0, 'actionIds':[%d,%d]}" % (token, escaped, first, second))
            if not shipped["success"]:
                fail("sendDoll.json refused: " + json.dumps(shipped))
            server.admin("post", str(first), TRACKING)

            url = "%s/courier?%s" % (server.base, urllib.parse.urlencode({"expressId": TRACKING}))
            status, headers = status_of(url)
            policy = headers.get("Content-Security-Policy", "")
            if status != 200 or "default-src 'none'" not in policy:
                fail("the page answered %d with the policy %r" % (status, policy))

            browser = Browser(chromium, os.path.join(work, "profile"))
            browser.open(url, "!!document.getElementById('steps')")
            city = browser.evaluate("document.getElementById('city').textContent")
            if city != CITY:
                fail("the city shows as %r, not %r" % (city, CITY))
            if browser.evaluate("document.querySelectorAll('#city *, img').length") != 0:
                fail("the address became markup")
            if browser.evaluate("document.getElementById('express').textContent") != TRACKING:
                fail("the page does not name the tracking number")
            steps = browser.evaluate(
                "Array.from(document.querySelectorAll('#steps .step')).map(s => s.textContent)")
            if len(steps) != 2 or "已发货" not in steps[0]:
                fail("the steps are %r" % steps)
            body = browser.evaluate("document.body.textContent")
            for private in ("阿九", "13800138000", "文三路"):
                if private in body:
                    fail("the page shows %r of the receiver" % private)
            browser.screenshot(os.path.join(output_dir, "courier-page.png"))

            unknown = "%s/courier?expressId=NOPE" % server.base
            if status_of(unknown)[0] != 404:
                fail("an unknown number is not a 404")
            browser.send("Page.navigate", {"url": unknown})
            browser.wait_for("document.readyState === 'complete' &&"
                             " !!document.getElementById('notice')")
            browser.screenshot(os.path.join(output_dir, "courier-unknown.png"))
        finally:
            if browser:
                browser.stop()
            server.stop()
    print("PASS: the courier page showed the city as text, the number and its steps")


if __name__ == "__main__":
    main()
