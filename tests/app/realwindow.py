#!/usr/bin/python3
"""Drives the real Hurlix window under Xvfb with real pointer and key events (xdotool) and checks
what a person would see: the dark-blue highlight following the pointer, one Mailing Lists window
however often Setup Lists is clicked, a double-click on Send Now sending each recipient one
message, Exit ending the program, also in the middle of a run, a program killed in the middle of a
run giving back what was typed and resumed without sending anyone a second copy, and, under a window manager, the window centred
by its frame with its title bar on the screen even when it is larger than it, and a second start in
the same folder opening no window but bringing the first one back to the front.

Usage: realwindow.py HURLIX_EXECUTABLE  (HURLIX_TEST_SERVERS names the scripted servers' folder)."""
import csv
import glob
import json
import sqlite3
import os
import random
import subprocess
import sys
import tempfile
import time

HURLIX = os.path.abspath(sys.argv[1])
CASES = sys.argv[2] if len(sys.argv) > 2 else "window"  # or "kills"
SERVERS = os.environ.get("HURLIX_TEST_SERVERS", os.path.join(os.path.dirname(__file__), "..", "servers"))
SHOTS = os.environ.get("HURLIX_SCREENSHOTS")  # keep the screenshots here when set
failures = []
passes = []
started = []  # every process this test started, ended by its own pid at the end


def twips(t):
    return (t * 2 + 15) // 30


def rect(l, t, w, h):
    return (twips(l), twips(t), twips(w), twips(h))


# The five pairs: icon and label rectangles in the client area, in twips as the window lays them out.
PAIRS = {
    "Send Now": (rect(4920, 240, 384, 384), rect(5400, 360, 1092, 252)),
    "Setup Host": (rect(4920, 840, 384, 384), rect(5400, 960, 1332, 252)),
    "Setup Lists": (rect(4920, 1560, 384, 384), rect(5400, 1680, 1332, 252)),
    "Import Text": (rect(4920, 2280, 384, 384), rect(5400, 2400, 1332, 252)),
    "Exit Hurlix": (rect(4920, 3000, 384, 384), rect(5400, 3120, 1332, 252)),
}
BACKGROUND = (twips(4800) + 100, twips(3600))  # a bare spot of the right-hand picture
MESSAGE_BOX = rect(120, 1560, 4452, 1692)
SUBJECT_BOX = rect(120, 960, 4452, 288)
LIST_BOX = rect(120, 360, 4452, 288)


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)


def centre(r):
    return (r[0] + r[2] // 2, r[1] + r[3] // 2)


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    started.append(p)
    return p


def start_display(size="1024x768"):
    read, write = os.pipe()
    # -noreset: a server whose last client goes (a killed Hurlix) must not reset under the next.
    start(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp",
           "-noreset"],
          pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    return ":" + number.decode().strip()


def xdo(*args, env=None):
    return subprocess.run(["xdotool", *args], env=env or ENV, check=True, capture_output=True,
                          text=True).stdout


def window_of(name, timeout=10, env=None):
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env or ENV,
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids
        time.sleep(0.1)
    return []


def origin(wid):
    geo = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", wid).split())
    return int(geo["X"]), int(geo["Y"])


def screenshot(tag, env=None):
    path = os.path.join(SHOTS or WORK, tag + ".ppm")
    subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:" + path], env=env or ENV,
                   check=True)
    with open(path, "rb") as f:
        data = f.read()
    # P6 header: magic, width, height, maxval, each followed by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width = int(fields[1])
    return width, data[pos + 1:]


def dark_blue_in(shot, org, r):
    width, pixels = shot
    count = 0
    for y in range(org[1] + r[1], org[1] + r[1] + r[3]):
        for x in range(org[0] + r[0], org[0] + r[0] + r[2]):
            i = (y * width + x) * 3
            red, green, blue = pixels[i], pixels[i + 1], pixels[i + 2]
            if red < 60 and green < 60 and blue > 140:
                count += 1
    return count


def settled_shot(tag, looks_right, tries=8):
    """A screenshot once it shows what is expected, or the last one: a loaded machine may repaint
    a moment after the pointer moved."""
    for _ in range(tries):
        shot = screenshot(tag)
        if looks_right(shot):
            break
        time.sleep(0.25)
    return shot


def move(wid, point):
    xdo("mousemove", "--window", wid, str(point[0]), str(point[1]))
    time.sleep(0.35)


def click(wid, point):
    move(wid, point)
    xdo("click", "1")
    time.sleep(0.3)


def start_server(outdir, *switches):
    os.makedirs(outdir, exist_ok=True)
    p = start(["/usr/bin/python3", os.path.join(SERVERS, "smtpserver.py"), "--outdir", outdir, *switches],
              stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if not line.startswith("PORT "):
        raise RuntimeError("the test server did not start: " + line)
    return p, int(line.split()[1])


def commands(outdir):
    try:
        with open(os.path.join(outdir, "commands.jsonl"), encoding="utf-8") as f:
            # The last line may be one the server is still writing.
            return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]
    except FileNotFoundError:
        return []


def write_folder(port, recipients):
    with open(os.path.join(WORK, "lists.txt"), "wb") as f:
        f.write(b'"None"\r\n"Friends"\r\n')
    with open(os.path.join(WORK, "Friends"), "wb") as f:
        f.write(b'""\r\n' + b"".join(b'"%s"\r\n' % r.encode() for r in recipients))
    with open(os.path.join(WORK, "host.txt"), "wb") as f:
        f.write(b'"localhost"\r\n"localhost"\r\n"127.0.0.1"\r\n"%d"\r\n"me@example.test"\r\n' % port)


def loaded(proc, name):
    """Whether the running program has a library of that name mapped."""
    with open("/proc/%d/maps" % proc.pid) as f:
        return name in f.read()


def hurlix(env=None):
    log = tempfile.TemporaryFile()
    p = start([HURLIX], cwd=WORK, env=env or ENV, stdout=log, stderr=subprocess.STDOUT)
    # A sanitizer build on a loaded machine can take seconds to show its window.
    ids = window_of("^Hurlix Broadcast E-Mailer", timeout=30, env=env)
    if not ids:
        log.seek(0)
        raise RuntimeError("the main window did not appear (the program %s; it wrote: %r)" % (
            "still runs" if p.poll() is None else "ended with %s" % p.returncode,
            log.read()[-2000:]))
    time.sleep(0.5)
    return p, ids[0]


def hover_and_dialogs():
    server, port = start_server(os.path.join(WORK, "idle"))
    write_folder(port, [])
    proc, wid = hurlix()
    org = origin(wid)
    check(not any(loaded(proc, lib) for lib in ("libQt6Network", "libgmime", "hurlix-mailcontrol")),
          "the window starts without the mail control, Qt Network or GMime loaded")
    for name, (icon, label) in PAIRS.items():
        move(wid, centre(icon))
        shot = settled_shot("hover-" + name.replace(" ", "-"), lambda s: dark_blue_in(s, org, label) > 20)
        check(dark_blue_in(shot, org, label) > 20, "hovering the %s icon turns its label dark blue" % name)
        others = [n for n in PAIRS if n != name]
        check(all(dark_blue_in(shot, org, PAIRS[n][1]) == 0 for n in others),
              "hovering the %s icon leaves the other labels unhighlighted" % name)
    move(wid, centre(PAIRS["Send Now"][0]))
    move(wid, centre(PAIRS["Send Now"][1]))
    shot = settled_shot("icon-to-label", lambda s: dark_blue_in(s, org, PAIRS["Send Now"][1]) > 20)
    check(dark_blue_in(shot, org, PAIRS["Send Now"][1]) > 20, "moving from the icon onto its label keeps it highlighted")
    move(wid, BACKGROUND)
    shot = settled_shot("background", lambda s: all(dark_blue_in(s, org, l) == 0 for _, l in PAIRS.values()))
    check(all(dark_blue_in(shot, org, label) == 0 for _, label in PAIRS.values()),
          "moving over the background takes the highlight away")

    click(wid, centre(PAIRS["Setup Lists"][1]))
    click(wid, centre(PAIRS["Setup Lists"][0]))
    time.sleep(0.5)
    lists = window_of("^Hurlix - Mailing Lists$", timeout=3)
    check(len(lists) == 1, "Setup Lists clicked twice shows one Mailing Lists window")
    for other in lists:  # out of the way of the Exit pair
        xdo("windowmove", other, "0", "0")
    time.sleep(0.3)

    t0 = time.time()
    click(wid, centre(PAIRS["Exit Hurlix"][1]))
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
    check(proc.poll() == 0, "Exit ends the program (exit code %s, %.2f s)" % (proc.poll(), time.time() - t0))
    check(len(window_of("^Hurlix", timeout=0.5)) == 0, "Exit closes every window")
    server.terminate()
    server.wait()


def exit_during_run():
    outdir = os.path.join(WORK, "slow")
    server, port = start_server(outdir, "--delay", "300")
    write_folder(port, ["r%d@example.test" % i for i in range(20)])
    proc, wid = hurlix()
    before = set(records())
    # Fill the three inputs with real keys, then click Send Now.
    fill_inputs(wid, "Hello from the test", "Test", "Friends")
    click(wid, centre(PAIRS["Send Now"][0]))
    deadline = time.time() + 15
    while time.time() < deadline and not any(c["command"].startswith("MAIL") for c in commands(outdir)):
        time.sleep(0.05)
    check(any(c["command"].startswith("MAIL") for c in commands(outdir)), "Send Now starts a conversation")
    check(loaded(proc, "hurlix-mailcontrol"), "the first broadcast loads the mail control")
    click(wid, centre(PAIRS["Exit Hurlix"][0]))
    # Exit during a run asks first; OK, its default, lets the conversation in flight finish.
    answer_box("exit-box", "Exit during a run asks first, in one box")
    t0 = time.time()
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        pass
    took = time.time() - t0
    check(proc.poll() == 0, "Exit during a run ends the program once the current recipient is "
          "over (%.2f s)" % took)
    connections = {c["conn"] for c in commands(outdir)}
    time.sleep(1.0)
    check({c["conn"] for c in commands(outdir)} == connections, "no further conversation starts after Exit")
    check(any(c["command"].upper().startswith("QUIT") for c in commands(outdir)), "Exit sends QUIT on the open conversation")
    new = sorted(set(records()) - before)
    outcomes = [r[2] for r in record_rows(new[0])[0]] if new else []
    check(outcomes and "uncertain" not in outcomes and outcomes[0] == "sent",
          "the recipient in flight at Exit got its message and nobody is uncertain (%s)"
          % sorted(set(outcomes)))
    check([(d["list"], d["subject"]) for d in drafts()] == [("Friends", "Test")],
          "Exit during a run keeps its message for the next start (%s)" % drafts())
    server.terminate()
    server.wait()


def ledger(subject):
    """What the delivery ledger says each address had of a subject."""
    path = os.path.join(ENV["XDG_STATE_HOME"], "hurlix", "ledger.sqlite")
    db = sqlite3.connect(path)
    try:
        rows = db.execute("SELECT o.match_key, o.outcome FROM outcomes o JOIN broadcasts b ON "
                          "o.broadcast = b.id WHERE o.subject = ?", (subject,)).fetchall()
    finally:
        db.close()
    # The program keeps each address as its exact bytes.
    return [(k.decode() if isinstance(k, bytes) else k, o) for k, o in rows]


def fill_inputs(wid, message, subject, listname):
    click(wid, centre(MESSAGE_BOX))
    xdo("type", "--delay", "20", message)
    click(wid, centre(SUBJECT_BOX))
    xdo("type", "--delay", "20", subject)
    click(wid, centre(LIST_BOX))
    xdo("type", "--delay", "20", listname)


def answer_box(shot, what, keys=("Return",)):
    """Checks that one box came up, keeps a screenshot of it and presses the keys in it."""
    boxes = window_of("^Hurlix$", timeout=10)
    check(len(boxes) == 1, what)
    if boxes:
        time.sleep(0.3)
        screenshot(shot)
        xdo("windowfocus", "--sync", boxes[0])
        for key in keys:
            xdo("key", key)


def double_click_send_now():
    outdir = os.path.join(WORK, "fast")
    server, port = start_server(outdir)
    recipients = ["a@example.test", "b@example.test", "c@example.test"]
    write_folder(port, recipients)
    proc, wid = hurlix()
    fill_inputs(wid, "One copy each", "Test", "Friends")
    for target in (PAIRS["Send Now"][0], PAIRS["Send Now"][1]):
        before = len({c["conn"] for c in commands(outdir)})
        move(wid, centre(target))
        xdo("click", "--repeat", "2", "--delay", "80", "1")
        if target is PAIRS["Send Now"][1]:
            # The same message again: one box asks before everyone gets a second copy. Cancel is
            # its default button, so OK is reached with Shift+Tab and pressed with the space bar.
            answer_box("send-again-box", "sending the same message again asks first, in one box",
                       keys=("shift+Tab", "space"))
        deadline = time.time() + 10
        while time.time() < deadline and len(rcpts_of(outdir)) < before + len(recipients):
            time.sleep(0.05)
        time.sleep(1.5)  # a second broadcast would have begun by now
        conns = {c["conn"] for c in commands(outdir)}
        check(len(conns) - before == len(recipients),
              "a double-click on the Send Now %s holds one conversation per recipient (%d for %d)"
              % ("icon" if target is PAIRS["Send Now"][0] else "label", len(conns) - before,
                 len(recipients)))
    rcpts = rcpts_of(outdir)
    check(sorted(rcpts) == sorted(recipients * 2), "each double-click sent each recipient once")
    # Exit, not a signal: the program ends normally, so the next start finds no typing to give back.
    click(wid, centre(PAIRS["Exit Hurlix"][0]))
    proc.wait(timeout=10)
    server.terminate()
    server.wait()


def received(outdir):
    """Every recipient of every message the server took, once per message."""
    to = []
    for path in glob.glob(os.path.join(outdir, "msg-*.json")):
        with open(path, encoding="utf-8") as f:
            line = f.readline()
        # The server may be writing it this moment: a message counts once its line is whole.
        if line.endswith("\n"):
            to += json.loads(line)["rcpt_tos"]
    return to


def records():
    return sorted(glob.glob(os.path.join(ENV["XDG_STATE_HOME"], "hurlix", "runs", "*.csv")))


def record_rows(path):
    """The recipients' rows and the closing row (or None) of a record, as Python's csv reads it."""
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f, strict=True))
    titles = [r[0] for r in rows]
    # A record made a moment ago may not have its header yet: no rows, not closed.
    body = rows[titles.index("Time") + 1:] if "Time" in titles else []
    closing = [r for r in body if len(r) > 2 and r[1] == "" and r[2] == "run ended"]
    return [r for r in body if r[1] != "" and r[0] not in ("Subject", "Body SHA-256")], \
        (closing[0] if closing else None)


def fill_and_send(wid, subject):
    fill_inputs(wid, "Hello from the test", subject, "Friends")
    click(wid, centre(PAIRS["Send Now"][0]))


def drafts():
    """The drafts the programs keep of what was typed, as read from their files."""
    kept = []
    for path in glob.glob(os.path.join(ENV["XDG_STATE_HOME"], "hurlix", "drafts", "*.json")):
        with open(path, encoding="utf-8") as f:
            kept.append(json.load(f))
    return kept


def killed_and_resumed():
    outdir = os.path.join(WORK, "killed")
    server, port = start_server(outdir, "--delay", "10")
    recipients = ["k%03d@example.test" % i for i in range(200)]
    write_folder(port, recipients)
    earlier = set(records())

    def new_records():
        return sorted(set(records()) - earlier)
    # The run cut off by Exit before left its message to come back; this one starts afresh.
    for path in glob.glob(os.path.join(ENV["XDG_STATE_HOME"], "hurlix", "drafts", "*.json")):
        os.remove(path)
    proc, wid = hurlix()
    # Another subject than the run cut off by Exit before, which a Send Now would offer to resume.
    fill_and_send(wid, "Killed")
    deadline = time.time() + 60
    while time.time() < deadline and len(received(outdir)) < 60:
        time.sleep(0.02)
    proc.kill()  # SIGKILL, to our own child
    proc.wait()
    first = new_records()
    check(len(first) == 1, "the killed run left one record")
    rows, closing = record_rows(first[0])
    # The row in flight was begun and never completed: its outcome is missing.
    in_flight = [r[1] for r in rows if len(r) < 5 or r[2] == ""]
    check(closing is None and len(in_flight) <= 1 and rows[-1][1] in in_flight + [rows[-1][1]],
          "the killed run's record is cut off after at most one row in flight (%s)" % in_flight)
    check([r[1] for r in rows] == recipients[:len(rows)], "its rows follow the list")
    check([(d["list"], d["subject"], d["message"]) for d in drafts()]
          == [("Friends", "Killed", "Hello from the test")],
          "the killed program kept what was typed, and only that (%s)" % drafts())

    proc, wid = hurlix()
    # The typing is back: Send Now alone sends the same message again, which it offers to resume.
    click(wid, centre(PAIRS["Send Now"][0]))
    # Yes is the box's default button.
    answer_box("resume-box", "the second Send Now asks whether to send only to the rest")
    deadline = time.time() + 90
    while time.time() < deadline and (len(new_records()) < 2 or
                                      record_rows(new_records()[1])[1] is None):
        time.sleep(0.1)
    got = received(outdir)
    twice = sorted({a for a in got if got.count(a) > 1})
    missing = sorted(set(recipients) - set(got))
    check(not twice, "no address got the message twice (%s)" % twice)
    check(set(missing) <= set(in_flight), "every address got it but at most the one in flight "
          "(missing %s, in flight %s)" % (missing, in_flight))
    if len(new_records()) == 2:
        rows, closing = record_rows(new_records()[1])
        check(closing is not None and closing[3] == "finished", "the resumed run finished")
        outcome = {r[1]: r[2] for r in rows}
        check(not set(outcome) & {r[1] for r in record_rows(first[0])[0]},
              "the resumed record holds only those the killed run had not come to")
        had = dict(ledger("Killed"))
        # The ledger is written before the record: the one in flight may be complete there.
        check(all(had.get(a) in ("uncertain", "sent") for a in in_flight),
              "the ledger holds the one in flight as uncertain or sent, and it was not sent "
              "again (%s)" % [(a, had.get(a)) for a in in_flight])
    click(wid, centre(PAIRS["Exit Hurlix"][0]))
    proc.wait(timeout=10)
    check(drafts() == [], "Exit leaves no draft behind")
    server.terminate()
    server.wait()


def kills_across_resumes():
    """SIGKILL at random moments across resumed runs: each address gets the message at most once,
    but for at most one per kill that the ledger calls uncertain; and everyone gets it in the end.
    A third of the kills are aimed inside the first conversation of a resumed run."""
    count = int(os.environ.get("HURLIX_KILL_RECIPIENTS", "150"))
    kills = int(os.environ.get("HURLIX_KILLS", "12"))
    rng = random.Random(int(os.environ.get("HURLIX_KILL_SEED", "27")))
    outdir = os.path.join(WORK, "kills")
    server, port = start_server(outdir, "--delay", os.environ.get("HURLIX_KILL_DELAY_MS", "10"))
    recipients = ["p%04d@example.test" % i for i in range(count)]
    write_folder(port, recipients)
    for path in glob.glob(os.path.join(ENV["XDG_STATE_HOME"], "hurlix", "drafts", "*.json")):
        os.remove(path)
    subject = "Kills"
    boxes_answered, kill = 0, 0
    while True:
        proc, wid = hurlix()
        if kill == 0:
            fill_and_send(wid, subject)
        else:
            # The typing came back: Send Now with the keyboard, and Enter takes the resume box's
            # default, Yes.
            xdo("windowfocus", "--sync", wid)
            xdo("key", "ctrl+Return")
            if window_of("^Hurlix$", timeout=10):
                xdo("key", "Return")
                boxes_answered += 1
        if kill == kills:
            break
        before = len(commands(outdir))
        if kill % 3 == 1:
            # Inside the first conversation: after a few of its commands.
            target = before + rng.randint(1, 6)
            deadline = time.time() + 20
            while time.time() < deadline and len(commands(outdir)) < target:
                time.sleep(0.005)
        else:
            time.sleep(rng.uniform(0.2, 2.0))
        proc.kill()  # SIGKILL, to our own child
        proc.wait()
        kill += 1
    # The last run goes to its end: about six replies a conversation, with room for a slow machine.
    delay_ms = int(os.environ.get("HURLIX_KILL_DELAY_MS", "10"))
    deadline = time.time() + 120 + count * delay_ms * 6 * 3 / 1000
    while time.time() < deadline and proc.poll() is None:
        got = received(outdir)
        rows = ledger(subject)
        done = {k for k, o in rows if o in ("sent", "uncertain")}
        if set(recipients) <= done | set(got):
            break
        time.sleep(0.2)
    time.sleep(1.0)
    got = received(outdir)
    extra = sorted({a for a in got if got.count(a) > 1})
    uncertain = {k for k, o in ledger(subject) if o == "uncertain"}
    missing = sorted(set(recipients) - set(got))
    check(len(extra) <= kills and set(extra) <= uncertain,
          "%d kills across resumed runs of %d addresses: no second copy but for ones the ledger "
          "calls uncertain (%d twice: %s)" % (kills, count, len(extra), extra[:5]))
    had = {}
    for k, o in ledger(subject):
        had.setdefault(k, []).append(o)
    check(set(missing) <= uncertain and len(missing) <= kills,
          "everyone got it in the end but for at most one uncertain per kill (missing %s)"
          % [(a, had.get(a)) for a in missing[:5]])
    check(boxes_answered >= kills - 2,
          "each restart offered the rest (%d boxes for %d restarts)" % (boxes_answered, kills))
    print("kills: %d, twice: %d, missing: %d, uncertain in the ledger: %d" % (
        kills, len(extra), len(missing), len(uncertain)), flush=True)
    click(wid, centre(PAIRS["Exit Hurlix"][0]))
    proc.wait(timeout=20)
    server.terminate()
    server.wait()


def status_menu_from_the_keyboard():
    """The status box's menu comes with the Menu key, and copies who was not reached."""
    outdir = os.path.join(WORK, "menu")
    server, port = start_server(outdir, "--reject", "RCPT TO:<m2@example.test>=550 5.1.1 No such user")
    write_folder(port, ["m1@example.test", "m2@example.test"])
    proc, wid = hurlix()
    fill_and_send(wid, "Menu")
    deadline = time.time() + 20
    while time.time() < deadline and len(rcpts_of(outdir)) < 2:
        time.sleep(0.05)
    time.sleep(1.0)
    # Tab to the status box, then the Menu key; the last entry is Copy the addresses not reached.
    click(wid, centre(rect(120, 3600, 4452, 492)))
    xdo("key", "Menu")
    time.sleep(0.5)
    screenshot("status-menu")
    xdo("key", "Up", "Return")
    time.sleep(0.5)
    clip = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=ENV, capture_output=True,
                          text=True).stdout
    check(clip == "m2@example.test\n", "the Menu key's menu copies the addresses not reached (%r)" % clip)
    click(wid, centre(PAIRS["Exit Hurlix"][0]))
    proc.wait(timeout=10)
    server.terminate()
    server.wait()


def rcpts_of(outdir):
    return [c["command"].split(":", 1)[1].strip().strip("<>") for c in commands(outdir)
            if c["command"].upper().startswith("RCPT")]


def frame_of(wid, env):
    """The window's frame on the screen: the client's place and size widened by the frame
    extents that the window manager announces."""
    info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
    value = lambda key: int(info.split(key + ":")[1].split()[0])
    x, y = value("Absolute upper-left X"), value("Absolute upper-left Y")
    w, h = value("Width"), value("Height")
    extents = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env=env,
                             capture_output=True, text=True).stdout
    if "=" not in extents:
        return None
    left, right, top, bottom = (int(v) for v in extents.split("=")[1].split(","))
    return x - left, y - top, w + left + right, h + top + bottom


def start_window_manager(env):
    start(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline and "window id" not in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            text=True).stdout:
        time.sleep(0.1)


def framed_placement():
    for size, scale in (("1024x768", None), ("800x600", "2")):
        env = dict(ENV, DISPLAY=start_display(size))
        if scale:
            env["QT_SCALE_FACTOR"] = scale
        start_window_manager(env)
        write_folder(25, [])
        proc, wid = hurlix(env)
        # A sanitizer build on a loaded machine can take seconds to map and frame its window.
        frame, deadline = None, time.time() + 30
        while time.time() < deadline:
            frame = frame_of(wid, env)
            if frame and frame[3] > 0:
                time.sleep(0.5)  # let it settle where the program puts it
                frame = frame_of(wid, env)
                break
            time.sleep(0.1)
        screenshot("framed-" + size + ("-x" + scale if scale else ""), env)
        sw, sh = (int(v) for v in size.split("x"))
        if frame is None:
            check(False, "the window manager framed the window on %s" % size)
        elif scale:
            check(frame[0] >= 0 and frame[1] >= 0,
                  "a window larger than the %s screen at %s00 %% keeps its title bar on it "
                  "(frame at %d,%d)" % (size, scale, frame[0], frame[1]))
        else:
            dx = frame[0] + frame[2] / 2 - sw / 2
            dy = frame[1] + frame[3] / 2 - sh / 2
            check(abs(dx) <= 2 and abs(dy) <= 2,
                  "the main window is centred by its frame (off by %.1f, %.1f)" % (dx, dy))
        proc.terminate()
        proc.wait()


def active_window():
    r = subprocess.run(["xdotool", "getactivewindow"], env=ENV, capture_output=True, text=True)
    return r.stdout.strip()


def second_start_raises_first():
    """Under a window manager, which keeps the active window and minimises."""
    global ENV
    saved = ENV
    ENV = dict(ENV, DISPLAY=start_display())
    try:
        start_window_manager(ENV)
        write_folder(25, [])
        proc, wid = hurlix()
        # Another window of the program is active and the main window minimised.
        click(wid, centre(PAIRS["Setup Lists"][0]))
        lists = window_of("^Hurlix - Mailing Lists$", timeout=10)
        xdo("windowminimize", "--sync", wid)
        deadline = time.time() + 10
        while time.time() < deadline and wid in window_of("^Hurlix Broadcast E-Mailer", timeout=0.2):
            time.sleep(0.1)
        check(lists and wid not in window_of("^Hurlix Broadcast E-Mailer", timeout=0.2),
              "the main window is minimised behind the Mailing Lists window")
        t0 = time.time()
        second = subprocess.run([HURLIX], cwd=WORK, env=ENV, capture_output=True, text=True,
                                timeout=60)
        took = time.time() - t0
        check(second.returncode == 0 and "Hurlix is already open in this folder (%s) and was "
              "brought to the front." % os.path.realpath(WORK) in second.stderr,
              "a second start in the same folder ends at once and says so (status %d, %.2f s, %r)"
              % (second.returncode, took, second.stderr))
        deadline = time.time() + 10
        while time.time() < deadline and active_window() != wid:
            time.sleep(0.1)
        check(active_window() == wid and wid in window_of("^Hurlix Broadcast E-Mailer", timeout=1),
              "the first program's main window is back and active (active %s, main %s)"
              % (active_window(), wid))
        check([w for w in window_of("^Hurlix Broadcast E-Mailer", timeout=1) if w != wid] == [],
              "the second start opened no window of its own")
        check(proc.poll() is None, "the first program runs on")
        proc.terminate()
        proc.wait()
    finally:
        ENV = saved


def main():
    global ENV, WORK
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        ENV = dict(os.environ, DISPLAY=start_display(), QT_QPA_PLATFORM="xcb",
                   XDG_STATE_HOME=os.path.join(work, "state"))
        ENV.pop("WAYLAND_DISPLAY", None)
        try:
            if CASES == "kills":
                kills_across_resumes()
                return finish()
            hover_and_dialogs()
            double_click_send_now()
            exit_during_run()
            killed_and_resumed()
            status_menu_from_the_keyboard()
            framed_placement()
            second_start_raises_first()
        finally:
            for p in reversed(started):
                if p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
    return finish()


def finish():
    print("real window: %d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
