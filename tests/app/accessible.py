#!/usr/bin/python3
"""Reads the real Hurlix windows over the accessibility bus, as a screen reader reads them: each
combo box is announced by its label, not by what it holds; the Host window's hints come as plain
text; the Recipients box can be reached with the Tab key. The windows are opened and the keys
pressed with xdotool under Xvfb.

Usage: dbus-run-session -- accessible.py HURLIX_EXECUTABLE"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

HURLIX = os.path.abspath(sys.argv[1])
failures = []
started = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    started.append(p)
    return p


def start_display():
    read, write = os.pipe()
    start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    return ":" + number.decode().strip()


def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def press(title, *keys):
    """Keys pressed in the window of that title, once it is shown and has the focus."""
    deadline = time.time() + 10
    while True:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             capture_output=True, text=True).stdout.split()
        if ids or time.time() > deadline:
            break
        time.sleep(0.1)
    if not ids:
        raise RuntimeError("no window " + title)
    xdo("windowfocus", "--sync", ids[0])
    xdo("key", *keys)
    time.sleep(0.5)


def application():
    deadline = time.time() + 20
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "Hurlix":
                return app
        time.sleep(0.2)
    raise RuntimeError("Hurlix did not appear on the accessibility bus")


def window(app, title):
    deadline = time.time() + 10
    while time.time() < deadline:
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name == title:
                return w
        time.sleep(0.2)
    raise RuntimeError("no accessible window " + title)


def descendants(node, depth=0):
    yield node
    if depth < 6:
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from descendants(child, depth + 1)


def of_role(node, role):
    return [n for n in descendants(node) if n.getRoleName() == role]


def focused(node):
    return [n for n in descendants(node) if n.getState().contains(pyatspi.STATE_FOCUSED)]


def main():
    work = tempfile.mkdtemp(prefix="hurlix-accessible-")
    folder = os.path.join(work, "folder")
    os.makedirs(folder)
    with open(os.path.join(folder, "lists.txt"), "wb") as f:
        f.write(b'"None"\r\n"Club members"\r\n')
    with open(os.path.join(folder, "Club members"), "wb") as f:
        f.write(b'""\r\n"Jean Dupont <jean@x.test>"\r\n')
    os.environ["DISPLAY"] = start_display()
    os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    # Qt publishes its widgets on the bus only once an assistive technology is said to be on.
    os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    start([HURLIX], cwd=folder)
    app = application()

    main_window = window(app, "Hurlix Broadcast E-Mailer (c) 2026 The Hurlix Project")
    press("Hurlix Broadcast", "ctrl+l")
    lists = window(app, "Hurlix - Mailing Lists")
    press("Hurlix Broadcast", "ctrl+i")
    import_text = window(app, "Hurlix - Import Text File")
    press("Hurlix Broadcast", "ctrl+h")
    host = window(app, "Hurlix - Host Configuration")

    for where, node, name in ((main_window, "main window", "Mailing list to broadcast to"),
                              (lists, "Mailing Lists", "Current Mailing List")):
        boxes = [b.name for b in of_role(where, "combo box")]
        check(boxes == [name], "%s: the list box is announced as %r (heard %r)" % (node, name, boxes))
    folders = [b.name for b in of_role(import_text, "combo box")]
    check(len(folders) == 1 and folders[0] and not folders[0].startswith("/"),
          "Import Text: the folder box is announced by a name, not a path (heard %r)" % folders)

    hints = [n.description for n in descendants(host) if n.getRoleName() == "text"]
    check(len(hints) == 5 and all(h and "<" not in h for h in hints),
          "Host: every field's hint is plain text (heard %r)" % hints)

    # From where the window opens, Tab passes the buttons and then reaches the Recipients box.
    names = []
    for _ in range(8):
        press("Hurlix - Mailing Lists", "Tab")
        now = focused(lists)
        names.append(", ".join(n.name or n.getRoleName() for n in now))
        if any(n.getRoleName() == "text" and n.name == "Recipients" for n in now):
            break
    check(names and names[-1].startswith("Recipients"),
          "Mailing Lists: Tab reaches the Recipients box (focus went %r)" % names)


try:
    main()
except Exception as e:  # a step that could not be done fails the test, with what it was
    check(False, "the test could not go on: %s" % e)
finally:
    for p in reversed(started):
        p.terminate()
    for p in reversed(started):
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
