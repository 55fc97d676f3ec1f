#!/usr/bin/env python3
"""The pay-for-another page in headless Chromium against a real demo server.

The asker makes a request whose line holds markup; the page must show it as text. A friend
picks a pack and pays through the page's own script; the asker's next scores reply must
carry the coins. Every wait has a deadline.

usage: pay_other_page.py SERVER_PROGRAM OUTPUT_DIR
Exits 77 (skipped) when no Chromium is installed.
"""

import json
import urllib.parse

from harness import PageTest, fail

MEMO = '<script>alert("钱")</script> 帮我充点值吧 & 谢谢'


def crystal(scores):
    for record in scores["resultList"]:
        if record["scoreType"] == "crystal":
            return record["scoreValue"]
    fail("no crystal in " + json.dumps(scores))


def main():
    with PageTest(__doc__, "pelora-browser-") as test:
        server = test.server
        token, user_id = server.guest()
        escaped_memo = MEMO.replace("\\", "\\\\").replace("'", "\\'")
        request = server.call("dollPayOther.json",
                              "{'userToken':'%s', 'memo':'%s'}" % (token, escaped_memo))
        if not request["success"]:
            fail("dollPayOther.json refused: " + json.dumps(request))
        before = crystal(server.call("queryUserScore.json", "{'userToken':'%s'}" % token))
        url = "%s/online_zww_api/payOther?%s" % (server.base, urllib.parse.urlencode(
            {"userId": user_id, "payOrder": request["payOrder"]}))

        browser = test.browser()
        browser.open(url, "!!document.getElementById('memo')")
        shown = browser.evaluate("document.getElementById('memo').textContent")
        if shown != MEMO:
            fail("the request line shows as %r, not %r" % (shown, MEMO))
        if browser.evaluate("document.querySelectorAll('#memo *').length") != 0:
            fail("the request line became markup")
        if browser.evaluate("document.scripts.length") != 1:
            fail("the page holds a script it did not write")
        if "娃娃" not in browser.evaluate("document.getElementById('asker').textContent"):
            fail("the page does not say who asks")
        browser.screenshot(test.output("pay-other-page.png"))

        browser.click('.pack[data-product="COIN_30"]')
        browser.wait_for("!document.getElementById('pay').disabled")
        browser.click("#pay")
        browser.wait_for("document.getElementById('status').className.indexOf('done') >= 0"
                         " || document.getElementById('status').className.indexOf('error')"
                         " >= 0")
        status = browser.evaluate("document.getElementById('status').textContent")
        browser.screenshot(test.output("pay-other-paid.png"))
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
    print("PASS: the page showed the line as text, a friend paid, the asker got 330 coins")


if __name__ == "__main__":
    main()
