#!/usr/bin/env python3
"""The web root as a browser meets it: headless Chromium loads a page from
pelora-server --web-root and reports whether the page is cross-origin isolated (which the
WebAssembly app's threads need: SharedArrayBuffer) and whether a WebAssembly module
compiles while it streams in (only with the type application/wasm, compressed or not).
The same folder from a plain file server is the control: not isolated there.

usage: web_root_isolation.py SERVER_PROGRAM
Exits 77 (skipped) when no Chromium is installed.
"""

import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

SKIP = 77
DEADLINE = 30  # seconds for any single wait

PAGE = """<!doctype html><html><body><p id="r">pending</p>
<script src="check.js"></script></body></html>"""
SCRIPT = """const r = document.getElementById("r");
const isolated = "isolated=" + self.crossOriginIsolated + " sab=" + typeof SharedArrayBuffer;
r.textContent = isolated + " wasm=pending";
WebAssembly.instantiateStreaming(fetch("m.wasm")).then(
  () => { r.textContent = isolated + " wasm=ok"; },
  (e) => { r.textContent = isolated + " wasm=failed"; });
"""


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def leb128(n):
    out = b""
    while True:
        low, n = n & 0x7F, n >> 7
        if n:
            out += bytes([low | 0x80])
        else:
            return out + bytes([low])


def module():
    """An empty WebAssembly module with a custom section of zeros, so that it compresses."""
    body = bytes([3]) + b"pad" + bytes(20000)
    return b"\0asm\1\0\0\0" + b"\x00" + leb128(len(body)) + body


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def page_says(chromium, url, profile):
    # The virtual time budget lets the page's promise settle before the DOM is dumped.
    dom = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom", url],
        capture_output=True, text=True, timeout=DEADLINE).stdout
    found = re.search(r'<p id="r">([^<]*)</p>', dom)
    return found.group(1) if found else "(no result in the page: " + dom[:200] + ")"


def main():
    if len(sys.argv) != 2:
        fail(__doc__)
    chromium = find_chromium()
    if not chromium:
        print("SKIP: no Chromium installed (scripts/setup installs Debian's chromium)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="pelora-web-root-") as tmp:
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        with open(os.path.join(web, "index.html"), "w") as f:
            f.write(PAGE)
        with open(os.path.join(web, "check.js"), "w") as f:
            f.write(SCRIPT)
        with open(os.path.join(web, "m.wasm"), "wb") as f:
            f.write(module())

        server = subprocess.Popen(
            [sys.argv[1], "--port", "0", "--bind", "127.0.0.1", "--data-dir",
             os.path.join(tmp, "data"), "--web-root", web, "--exit-after-idle", "60"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        plain = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0),
            functools.partial(QuietHandler, directory=web))
        threading.Thread(target=plain.serve_forever, daemon=True).start()
        try:
            line = server.stdout.readline().strip()  # printed once it listens
            if not line.startswith("listening on "):
                fail("the server did not start: " + line)
            base = line[len("listening on "):]
            ours = page_says(chromium, base + "/app/", os.path.join(tmp, "profile-1"))
            control = page_says(chromium, "http://127.0.0.1:%d/" % plain.server_address[1],
                                os.path.join(tmp, "profile-2"))
        finally:
            plain.shutdown()
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        print("web root: " + ours)
        print("plain file server: " + control)
        if ours != "isolated=true sab=function wasm=ok":
            fail("from the web root the page says " + ours)
        if not control.startswith("isolated=false"):
            fail("the control should not be isolated, yet says " + control)
    return 0


if __name__ == "__main__":
    sys.exit(main())
