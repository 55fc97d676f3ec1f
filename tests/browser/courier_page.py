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
import time
import urllib.error
import urllib.parse
import urllib.request

from harness import DEADLINE, PageTest, fail

ADDRESS = '<img src=x onerror="alert(1)">杭州市西湖区文三路1号'
CITY = '<img src=x onerror="alert(1)">杭州市'
TRACKING = "SF1234567890"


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
    with PageTest(__doc__, "pelora-courier-", "--win-rate", "1") as test:
        server = test.server
        token, user_id = server.guest()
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

        browser = test.browser()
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
        browser.screenshot(test.output("courier-page.png"))

        unknown = "%s/courier?expressId=NOPE" % server.base
        if status_of(unknown)[0] != 404:
            fail("an unknown number is not a 404")
        browser.send("Page.navigate", {"url": unknown})
        browser.wait_for("document.readyState === 'complete' &&"
                         " !!document.getElementById('notice')")
        browser.screenshot(test.output("courier-unknown.png"))
    print("PASS: the courier page showed the city as text, the number and its steps")


if __name__ == "__main__":
    main()
