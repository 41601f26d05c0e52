#!/usr/bin/python3
"""Starts the installed Hurlix as a desktop menu does, from its installed desktop entry (gio launch
runs its Exec line as GNOME's menu does) in a fresh home folder, under Xvfb, and checks that it
works in the Hurlix folder of the documents folder: made at the first start, the lists there and
nothing in the home folder itself; then a second start sends one broadcast to a capture server.

Usage: menu_start.py DESKTOP_ENTRY SERVERS_DIR  (HURLIX_SCREENSHOTS: keep the screenshots there)."""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ENTRY, SERVERS = sys.argv[1], sys.argv[2]
SHOTS = os.environ.get("HURLIX_SCREENSHOTS")
TITLE = "^Hurlix Broadcast E-Mailer"
failures = []
started = []  # every process this check started, ended by its own pid at the end


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def twips(t):
    return (t * 2 + 15) // 30


def centre(l, t, w, h):
    return (twips(l) + twips(w) // 2, twips(t) + twips(h) // 2)


SEND_NOW = centre(4920, 240, 384, 384)
EXIT = centre(5400, 3120, 1332, 252)
LIST_BOX = centre(120, 360, 4452, 288)
SUBJECT_BOX = centre(120, 960, 4452, 288)
MESSAGE_BOX = centre(120, 1560, 4452, 1692)


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    started.append(p)
    return p


def start_display():
    read, write = os.pipe()
    start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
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


def xdo(*args):
    return subprocess.run(["xdotool", *args], env=ENV, check=True, capture_output=True,
                          text=True).stdout


def main_window(timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=ENV,
                             capture_output=True, text=True).stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.02)
    return None


def click(wid, point):
    xdo("mousemove", "--window", wid, str(point[0]), str(point[1]))
    time.sleep(0.3)
    xdo("click", "1")
    time.sleep(0.3)


def screenshot(tag):
    folder = SHOTS or WORK
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, tag + ".png")], env=ENV,
                   check=True)


def launch_from_menu(tag):
    """Runs the entry's Exec line as the menu does, from the home folder; the program's pid and
    main window once it shows, and how long that took."""
    log = open(os.path.join(WORK, tag + ".log"), "w+b")
    t0 = time.time()
    # The program inherits the launcher's output, so what it writes lands in the log too.
    launcher = start(["gio", "launch", ENTRY], cwd=HOME, env=ENV, stdout=log,
                     stderr=subprocess.STDOUT)
    wid = main_window(30)
    took = time.time() - t0
    launcher.wait(timeout=10)
    if wid is None:
        screenshot(tag + "-missing")
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=ENV,
                               capture_output=True, text=True).stdout.split()
        names = [xdo("getwindowname", w).strip() for w in shown]
        log.seek(0)
        raise RuntimeError("the main window did not appear within 30 s of the menu start "
                           "(windows shown: %s; the launcher and the program wrote: %r)"
                           % (names, log.read()[-2000:]))
    pid = int(xdo("getwindowpid", wid).strip())
    time.sleep(0.5)
    screenshot(tag)
    return pid, wid, took


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def exit_program(pid, wid):
    click(wid, EXIT)
    deadline = time.time() + 10
    while time.time() < deadline and alive(pid):
        time.sleep(0.05)
    check(not alive(pid), "Exit ends the menu-started program")


def home_entries():
    return sorted(os.listdir(HOME))


def first_start():
    pid, wid, took = launch_from_menu("menu-first-start")
    print("first start from the menu to the window: %.2f s" % took, flush=True)
    check(os.path.realpath("/proc/%d/exe" % pid) == "/usr/bin/hurlix",
          "the menu starts the installed program (%s)" % os.path.realpath("/proc/%d/exe" % pid))
    check(os.path.realpath("/proc/%d/cwd" % pid) == os.path.realpath(FOLDER),
          "it works in the documents folder's Hurlix folder (%s)" % os.path.realpath("/proc/%d/cwd" % pid))
    with open(os.path.join(FOLDER, "lists.txt"), "rb") as f:
        check(f.read() == b'"None"\r\n', "its list index was made there")
    check(home_entries() == sorted(["Documents", *DOT_FOLDERS]),
          "nothing went into the home folder itself (%s)" % home_entries())
    exit_program(pid, wid)


def second_start_sends():
    outdir = os.path.join(WORK, "server")
    os.makedirs(outdir)
    server = start(["/usr/bin/python3", os.path.join(SERVERS, "smtpserver.py"), "--outdir", outdir],
                   stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("PORT "):
        raise RuntimeError("the capture server did not start: " + line)
    port = int(line.split()[1])
    recipients = ["ann@example.test", "bob@example.test"]
    files = {
        "host.txt": b'"localhost"\r\n"localhost"\r\n"127.0.0.1"\r\n"%d"\r\n"club@example.test"\r\n' % port,
        "lists.txt": b'"None"\r\n"Club"\r\n',
        "Club": b'""\r\n' + b"".join(b'"%s"\r\n' % r.encode() for r in recipients),
    }
    for name, data in files.items():
        with open(os.path.join(FOLDER, name), "wb") as f:
            f.write(data)
    pid, wid, took = launch_from_menu("menu-second-start")
    print("second start from the menu to the window: %.2f s" % took, flush=True)
    for point, text in ((MESSAGE_BOX, "Meeting on Friday"), (SUBJECT_BOX, "Club news"),
                        (LIST_BOX, "Club")):
        click(wid, point)
        xdo("type", "--delay", "20", text)
    click(wid, SEND_NOW)
    got, deadline = [], time.time() + 30
    while time.time() < deadline and len(got) < len(recipients):
        got = []
        for path in glob.glob(os.path.join(outdir, "msg-*.json")):
            with open(path, encoding="utf-8") as f:
                line = f.readline()
            if line.endswith("\n"):
                got += json.loads(line)["rcpt_tos"]
        time.sleep(0.1)
    time.sleep(0.5)
    screenshot("menu-broadcast")
    check(sorted(got) == recipients, "the broadcast reached every recipient once (%s)" % got)
    records = glob.glob(os.path.join(ENV["XDG_STATE_HOME"], "hurlix", "runs", "*.csv"))
    check(len(records) == 1, "its record is in the state folder (%s)" % records)
    exit_program(pid, wid)
    check(sorted(os.listdir(FOLDER)) == ["Club", "host.txt", "lists.txt"],
          "the Hurlix folder holds the lists and the host settings alone (%s)" % os.listdir(FOLDER))


def main():
    global ENV, HOME, WORK, FOLDER, DOT_FOLDERS
    for tool in ("gio", "xdotool", "Xvfb", "import"):
        if shutil.which(tool) is None:
            print("FAIL %s is not installed (scripts/setup.sh installs it)" % tool)
            return 1
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        HOME = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(HOME)
        os.makedirs(runtime, mode=0o700)
        # A fresh user: no user-dirs.dirs, so the documents folder is ~/Documents.
        xdg = {"XDG_CONFIG_HOME": ".config", "XDG_DATA_HOME": ".local/share",
               "XDG_STATE_HOME": ".local/state", "XDG_CACHE_HOME": ".cache"}
        DOT_FOLDERS = {".config", ".local", ".cache"}
        for path in xdg.values():
            os.makedirs(os.path.join(HOME, path))
        FOLDER = os.path.join(HOME, "Documents", "Hurlix")
        ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "HOME": HOME, "USER": os.environ.get("USER", "root"), "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": runtime}
        ENV.update({k: os.path.join(HOME, v) for k, v in xdg.items()})
        ENV["DISPLAY"] = start_display()
        try:
            first_start()
            second_start_sends()
        finally:
            # The program, if a check left it running, ended by its window's pid.
            for wid in subprocess.run(["xdotool", "search", "--name", "^Hurlix"], env=ENV,
                                      capture_output=True, text=True).stdout.split():
                r = subprocess.run(["xdotool", "getwindowpid", wid], env=ENV, capture_output=True,
                                   text=True)
                if r.returncode == 0 and alive(int(r.stdout)):
                    os.kill(int(r.stdout), 15)
            for p in reversed(started):
                if p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
    print("menu start: %s" % ("%d failed" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
