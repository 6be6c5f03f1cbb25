#!/usr/bin/python3
"""The program as a screen reader meets it.

Starts the sandbox and the program paired with it on the display and the
accessibility bus the caller prepared, then, through the accessibility bus
only: walks the program's tree and fails on any focusable object without a
name; checks that conversation rows and messages read as "name, time, text,
state"; and sends a message with accessible actions alone (the list focused
and Enter pressed, the text set through the editable-text interface, the
Send button pressed through its action). The phone's record of what the
desktop sent decides whether the message left.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import pyatspi

KEY_RETURN = 0xFF0D
KEY_TAB = 0xFF09


def wait_for(what, condition, timeout, step=0.2):
    """Polls `condition` until it returns something true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception as e:  # the tree changes under the walk; try again
            last_error = e
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}" + (f" ({last_error})" if last_error else ""))


def retried(what, step, tries=3):
    """Runs `step` up to `tries` times until it does not fail."""
    for attempt in range(tries):
        try:
            return step()
        except AssertionError as e:
            print(f"{what}: attempt {attempt + 1} failed: {e}")
    raise AssertionError(f"{what}: failed {tries} times")


def control(base, path):
    with urllib.request.urlopen(base + path, timeout=70) as answer:
        return json.load(answer)


def walk(node, depth=0, limit=6000, seen=None):
    """Every object under `node`, depth first, with its depth."""
    if seen is None:
        seen = [0]
    if node is None or seen[0] >= limit or depth > 60:
        return
    seen[0] += 1
    yield node, depth
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit, seen)


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def describe(node):
    try:
        return f"{node.getRoleName()} {node.name!r}"
    except Exception:
        return "(gone)"


def find(app, predicate):
    for node, _ in walk(app):
        try:
            if predicate(node):
                return node
        except Exception:
            continue
    return None


def showing(node):
    s = states(node)
    return s is not None and s.contains(pyatspi.STATE_SHOWING)


def press_action(node, wanted=("Press", "press", "click", "activate")):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in wanted:
            return action.doAction(i)
    raise AssertionError(f"{describe(node)} has no press action: "
                         + ", ".join(action.getName(i) for i in range(action.nActions)))


def screenshot(output, name):
    subprocess.run(["import", "-window", "root", os.path.join(output, name)], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantyx", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    state = tempfile.TemporaryDirectory(prefix="vx-a11y-")
    sandbox = subprocess.Popen(
        [os.path.join(args.source, "sandbox", "start"), "--state", state.name, "--quiet", "--scan-delay-ms", "300",
         "--incoming-every-ms", "0", "--echo-delay-ms", "100", "--status-step-ms", "300"],
        stdout=subprocess.PIPE, stderr=open(os.path.join(args.output, "a11y-sandbox.log"), "w"), text=True)
    vantyx = None
    failures = []
    try:
        line = sandbox.stdout.readline()
        if not line:
            raise AssertionError("the sandbox did not start")
        addresses = json.loads(line)
        base = addresses["controlUrl"]
        vantyx = subprocess.Popen(
            [args.vantyx, "--pairing-url", addresses["pairingUrl"], "--object-store-url", addresses["objectStoreUrl"],
             "--ca-file", addresses["caFile"]],
            stdout=open(os.path.join(args.output, "a11y-vantyx.log"), "w"), stderr=subprocess.STDOUT)

        desktop = pyatspi.Registry.getDesktop(0)

        def our_app():
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == vantyx.pid:
                    return app
            return None

        app = wait_for("the program on the accessibility bus", our_app, 180)
        conversations = wait_for(
            "the paired conversation list",
            lambda: find(app, lambda n: n.name == "Conversations" and n.childCount > 0 and showing(n)), 180)
        time.sleep(1)  # rows and their avatars settle before the picture
        screenshot(args.output, "a11y_home.png")

        # 1. No focusable object without a name.
        checked = 0
        for node, _ in walk(app):
            s = states(node)
            if s is None or not s.contains(pyatspi.STATE_FOCUSABLE):
                continue
            checked += 1
            try:
                name = node.name or ""
            except Exception:
                continue
            if not name.strip():
                failures.append(f"focusable {node.getRoleName()} without a name "
                                f"(showing: {s.contains(pyatspi.STATE_SHOWING)})")
        print(f"walk: {checked} focusable objects checked")

        # 2. A row reads "name, time, text, state".
        rows = [conversations.getChildAtIndex(i) for i in range(conversations.childCount)]
        names = [r.name for r in rows if r is not None]
        phone = control(base, "/conversations")["conversations"]
        if not names or not any(r.count(", ") >= 2 for r in names):
            failures.append(f"rows do not read as name, time, text: {names[:5]}")
        if not any(name.startswith(c["name"] + ", ") for name in names for c in phone):
            failures.append(f"no row starts with its conversation's name: {names[:5]}")
        print("first rows:", names[:3])

        # 3. A message sent through accessible actions only.
        # The search field takes the focus through its component; Tab walks on to the list, Enter opens a row.
        # A key can be lost while the display is busy: each step is tried again until it takes.
        search = wait_for("the search field", lambda: find(app, lambda n: n.name == "Search conversations"), 30)

        def focus_list():
            search.queryComponent().grabFocus()
            wait_for("the search field to have the keyboard",
                     lambda: states(search).contains(pyatspi.STATE_FOCUSED), 30)
            pyatspi.Registry.generateKeyboardEvent(KEY_TAB, None, pyatspi.KEY_SYM)
            return wait_for("the list to have the keyboard",
                            lambda: states(conversations).contains(pyatspi.STATE_FOCUSED), 20)

        def open_row():
            pyatspi.Registry.generateKeyboardEvent(KEY_RETURN, None, pyatspi.KEY_SYM)
            return wait_for("the message field of the opened conversation",
                            lambda: find(app, lambda n: n.name == "Message" and showing(n)
                                         and states(n).contains(pyatspi.STATE_EDITABLE)), 30)

        retried("the list focused with Tab", focus_list)
        field = retried("a conversation opened with Enter", open_row)
        field.queryComponent().grabFocus()
        text = "Sent with a screen reader %d" % int(time.time())
        before = control(base, "/sent")["packets"]
        since = before[-1]["seq"] if before else 0
        field.queryEditableText().setTextContents(text)
        wait_for("the text in the field", lambda: field.queryText().getText(0, -1) == text, 30)
        send = wait_for("an enabled Send button",
                        lambda: find(app, lambda n: n.name == "Send" and showing(n)
                                     and states(n).contains(pyatspi.STATE_SENSITIVE)), 30)
        press_action(send)

        def sent_by_desktop():
            packets = control(base, f"/sent?since={since}&type=4&wait=5000")["packets"]
            return any(p.get("message", {}).get("richMessage", {}).get("text") == text for p in packets)

        wait_for("the phone to receive the message", sent_by_desktop, 120, step=0.5)
        wait_for("the field to be emptied", lambda: field.queryText().getText(0, -1) == "", 30)

        # 4. The new bubble reads "You, time, text, state".
        bubble = wait_for("the sent message's bubble",
                          lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM
                                       and n.name.startswith("You, ") and text in n.name), 60)
        parts = bubble.name.split(", ")
        if len(parts) < 4 or parts[-1] not in ("sending", "sent", "delivered", "read"):
            failures.append(f"the bubble does not read as name, time, text, state: {bubble.name!r}")
        print("bubble:", bubble.name)
        time.sleep(0.5)
        screenshot(args.output, "a11y_sent.png")
    except AssertionError as e:
        failures.append(str(e))
    finally:
        for process in (vantyx, sandbox):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
        state.cleanup()

    if failures:
        print("FAIL:")
        for f in failures:
            print("  " + f)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
