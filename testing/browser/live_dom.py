#!/usr/bin/env python3
"""Loads a page in Debian's headless Chromium and prints its DOM once a condition holds, for pages
that change after loading (a live page's script), which --dump-dom would catch before they do.

  live_dom.py URL PROFILE_DIR EXPRESSION [SECONDS]

Drives the browser through the DevTools protocol on a pipe (--remote-debugging-pipe: fds 3 and
4, NUL-terminated JSON), so no port is opened. EXPRESSION is JavaScript evaluated in the page
until it is true (at most SECONDS, default 20); then document.documentElement.outerHTML is
printed. Exits 1 when the expression never held (the DOM is printed all the same).
"""

import json
import os
import subprocess
import sys
import time


def main():
    url, profile, expression = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
    to_browser_r, to_browser_w = os.pipe()
    from_browser_r, from_browser_w = os.pipe()

    def plumbing():
        # Moved up first, so that placing one cannot overwrite the other.
        read_end = os.dup(to_browser_r)
        write_end = os.dup(from_browser_w)
        os.dup2(read_end, 3)
        os.dup2(write_end, 4)
        os.set_inheritable(3, True)
        os.set_inheritable(4, True)

    browser = subprocess.Popen(
        ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=plumbing, close_fds=False)
    os.close(to_browser_r)
    os.close(from_browser_w)
    pending = b""
    next_id = 0

    def call(method, params=None, session=None):
        nonlocal pending, next_id
        next_id += 1
        message = {"id": next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(to_browser_w, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in pending:
                chunk = os.read(from_browser_r, 65536)
                if not chunk:
                    raise RuntimeError("the browser closed its pipe")
                pending += chunk
            raw, pending = pending.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == next_id:
                if "error" in reply:
                    raise RuntimeError(json.dumps(reply["error"]))
                return reply["result"]

    held = False
    try:
        target = call("Target.createTarget", {"url": url})["targetId"]
        session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = call("Runtime.evaluate", {"expression": "Boolean(" + expression + ")",
                                              "returnByValue": True}, session)
            if value.get("result", {}).get("value") is True:
                held = True
                break
            time.sleep(0.2)
        dom = call("Runtime.evaluate", {"expression": "document.documentElement.outerHTML",
                                        "returnByValue": True}, session)
        print(dom["result"]["value"])
        call("Browser.close")
    finally:
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
