#!/usr/bin/python3
"""Reads a program's whole accessibility tree over and over, the way a
screen reader keeps its view of the windows fresh: every node's role, name,
states and children, and the text of text nodes. Run as a process of its own,
it is a second AT-SPI client beside the driver, so its requests reach the
program while the driver presses buttons and windows come and go.

    tree_reader.py PID

Prints "ready" once it has found the program, then "rounds N nodes M" after
each full walk. Nodes that vanish while it reads are the normal case and are
skipped; only the program's disappearance from the bus ends it ("gone").
"""
import sys
import time

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def read(node):
    """One node as a screen reader looks at it; returns its children."""
    node.getRoleName()
    node.name
    node.description
    node.getState()
    try:
        node.getIndexInParent()
        node.parent
    except Exception:
        pass
    if node.getRoleName() == "text":
        try:
            text = node.queryText()
            text.getText(0, text.characterCount)
        except NotImplementedError:
            pass
    children = []
    for i in range(node.childCount):
        children.append(node.getChildAtIndex(i))
    return children


def walk(root):
    stack, seen = [root], 0
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            stack.extend(read(node))
        except Exception:  # gone while we read it
            continue
        seen += 1
    return seen


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + 60
    app = None
    while app is None:
        app = application(pid)
        if app is None:
            if time.monotonic() >= deadline:
                print("gone", flush=True)
                return 1
            time.sleep(0.1)
    print("ready", flush=True)
    rounds = 0
    while True:
        # The program's windows change as the session starts and ends: find
        # the application afresh now and then, as a screen reader re-reads
        # the desktop.
        if rounds % 20 == 0:
            app = application(pid)
            if app is None:
                print("gone", flush=True)
                return 0
        nodes = walk(app)
        rounds += 1
        print(f"rounds {rounds} nodes {nodes}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
