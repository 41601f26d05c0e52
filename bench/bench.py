#!/usr/bin/python3
"""Runs Hurlix's benchmarks and prints each figure and each ratio to its anchor.

Every comparison is measured side by side in the same run, interleaved round by round (the order
alternates between rounds), and reported as the median of the rounds with their minimum and
maximum. Servers run on free loopback ports and are stopped by their own process ids.

  throughput      a real broadcast against smtp-sink, offscreen and through the real program's
                  window under Xvfb (the list chosen and Send Now clicked with real input, the
                  time taken from the sink's count), against smtp-source -s 1 -m N and a Python
                  smtplib loop with one connection per recipient, on the same sink
  record          the same broadcast with its run record and without it
  ledger          the same broadcast with its delivery ledger and without it
  relay           a real broadcast into the relay of scripts/relay.sh, which relays to smtp-sink,
                  against the same broadcast straight into that sink: recipients/s as Hurlix sees
                  them, and the relay's time until the sink has every message
  cost            what one plain conversation costs, taken as the difference of two list
                  lengths so that start-up cancels out: CPU time, system calls (strace -c) and
                  instructions (callgrind, which counts alike on any machine), Hurlix against
                  smtp-source and the smtplib loop in the same run
  profile         where the broadcast's time per conversation goes (callgrind)
  latency         round trips per conversation through a proxy that delays every chunk (0, 5
                  and 20 ms round trip), plain against smtp-sink and with STARTTLS against the
                  aiosmtpd test server, then both against the CHUNKING test server
                  (tests/servers/chunkingserver.py), for Hurlix and the other clients: smtplib,
                  curl, swaks, smtp-source (plain only: it has no TLS)
  tls             CPU time that STARTTLS adds to a conversation, Hurlix against smtplib
  memory          peak resident memory of one broadcast process per list size
  statuslog       one append to an empty status box against one to a box at capacity
  responsiveness  the longest gap of a 10 ms timer during a broadcast to a server that delays
                  every reply by 200 ms, against the same timer in an idle window
  longline        the longest gap of a 10 ms timer while a 10 MB message is imported or
                  pasted into the message box, as one line without blanks, one line of words
                  and prose lines, and whether the text read back is exact
  paste           a paste of 2,000 addresses into Add Recipient, from the press to the list
                  written and shown again
  startup         process start to main window shown, against a minimal Qt Widgets program

Every figure that has a goal is printed with it and MET or MISSED; anchors carry no goal.
"""
import argparse
import os
import random
import resource
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SECTIONS = ['throughput', 'cost', 'record', 'ledger', 'pacing', 'relay', 'profile', 'latency', 'tls', 'memory', 'statuslog',
            'responsiveness', 'longline', 'paste', 'startup']
SENDER = 'sender@bench.example'
SUBJECT = 'Hurlix news for December'
# The same message text the broadcast benchmark types into the main window.
BODY = ('Hello,\r\n\r\nthe December letter is out: three new lists, a quicker broadcast and a '
        'calmer status box.\r\n\r\nSee you next month.\r\n')
SINK = '/usr/sbin/smtp-sink'
SOURCE_TOOL = '/usr/sbin/smtp-source'
PYTHON = '/usr/bin/python3'
PROXY = os.path.join(HERE, 'delayproxy.py')
TEST_SERVER = os.path.join(SOURCE, 'tests', 'servers', 'smtpserver.py')
CHUNKING_SERVER = os.path.join(SOURCE, 'tests', 'servers', 'chunkingserver.py')


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument('--bin', required=True, help='folder of the built bench_* executables')
    p.add_argument('--program', help='the built hurlix program (default: beside --bin)')
    p.add_argument('--only', action='append', choices=SECTIONS, help='run only these sections')
    p.add_argument('--skip', action='append', choices=SECTIONS, default=[], help='skip these')
    p.add_argument('--rounds', type=int, default=3)
    p.add_argument('--recipients', type=int, default=5000, help='list size for throughput')
    p.add_argument('--relay-recipients', type=int, default=2000, help='list size for relay')
    p.add_argument('--memory-lists', default='10000,200000', help='the two list sizes')
    p.add_argument('--profile-recipients', type=int, default=300)
    p.add_argument('--cost-lengths', default='200,1000',
                   help='the two list lengths whose difference the cost section measures')
    p.add_argument('--latency-conversations', type=int, default=20,
                   help='conversations per client, delay and round')
    p.add_argument('--latency-delays', default='0,5,20', help='round trips in ms; 0 comes first')
    p.add_argument('--profile-out', help='where callgrind writes (default: next to --bin)')
    p.add_argument('--appends', type=int, default=100000)
    p.add_argument('--startup-rounds', type=int, default=15)
    p.add_argument('--longline-mb', type=float, default=10, help='message size for longline')
    a = p.parse_args()
    a.bin = os.path.abspath(a.bin)
    a.program = os.path.abspath(a.program or os.path.join(os.path.dirname(a.bin), 'src', 'app',
                                                           'hurlix'))
    a.delays = [int(x) for x in a.latency_delays.split(',')]
    a.cost_lengths = [int(x) for x in a.cost_lengths.split(',')]
    if len(a.cost_lengths) != 2 or a.cost_lengths[0] >= a.cost_lengths[1]:
        p.error('--cost-lengths names a shorter and a longer list')
    if a.delays[0] != 0 or len(a.delays) < 2:
        p.error('--latency-delays starts with 0 and names at least one delay')
    a.sections = [s for s in (a.only or SECTIONS) if s not in a.skip]
    if a.rounds < 3:
        p.error('at least three rounds: the figures are medians')
    return a


ARGS = parse_args()
SCRATCH = tempfile.mkdtemp(prefix='hurlix-bench-')
STATE = os.path.join(SCRATCH, 'state')  # the runs' records go here, not to the user's
ENV = dict(os.environ, QT_QPA_PLATFORM='offscreen', XDG_RUNTIME_DIR=SCRATCH, XDG_STATE_HOME=STATE)


# ---------------------------------------------------------------------------- output and figures

def say(text=''):
    print(text, flush=True)


def spread(values):
    return statistics.median(values), min(values), max(values)


def show(label, values, unit, digits=1):
    med, lo, hi = spread(values)
    fmt = '%%.%df' % digits
    say('  %-46s %s %s   (median of %d; min %s, max %s)' % (
        label, fmt % med, unit, len(values), fmt % lo, fmt % hi))
    return med


VERDICTS = []


def verdict(label, values, goal_text, met, digits=2):
    med, lo, hi = spread(values)
    fmt = '%%.%df' % digits
    ok = met(med)
    VERDICTS.append((label, ok))
    say('  %-46s %s   (median of %d; min %s, max %s)   goal %s: %s' % (
        label, fmt % med, len(values), fmt % lo, fmt % hi, goal_text, 'MET' if ok else 'MISSED'))


def interleaved(rounds, runners):
    """Runs each (name, function) once per round, rotating the order; returns name -> results."""
    results = {name: [] for name, _ in runners}
    for r in range(rounds):
        order = runners[r % len(runners):] + runners[:r % len(runners)]
        for name, run in order:
            results[name].append(run())
    return results


# --------------------------------------------------------------------------------- processes

def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def free_listening_port():
    """A free port below the range handed out to outgoing connections, one of which could take
    an ephemeral port before the server binds it."""
    with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
        first = int(f.read().split()[0])
    for port in random.sample(range(10000, first), 100):
        with socket.socket() as s:
            try:
                s.bind(('127.0.0.1', port))
                return port
            except OSError:
                continue
    sys.exit('no free loopback port below %d' % first)


def key_values(text):
    out = {}
    for line in text.splitlines():
        key, sep, value = line.partition('=')
        if sep and ' ' not in key and ' ' not in value:
            out[key] = float(value)
    return out


def tool(name):
    path = os.path.join(ARGS.bin, name)
    if not os.access(path, os.X_OK):
        sys.exit('missing %s: build the bench targets first (bash bench/run.sh does)' % path)
    return path


class Sink:
    """Postfix's smtp-sink on a free loopback port, counting completed DATA commands."""

    def __init__(self):
        self.port = free_port()
        self.counter = os.path.join(SCRATCH, 'sink-%d.out' % self.port)
        command = [SINK]
        if os.geteuid() == 0:
            command += ['-u', 'nobody']  # it refuses to run as root without a user to become
        # -a: no AUTH offered, so no client is asked for a password and all hold the same talk.
        command += ['-a', '-c', '127.0.0.1:%d' % self.port, '1000']
        with open(self.counter, 'wb') as out:
            self.process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            sys.exit('smtp-sink did not start')
        time.sleep(0.1)
        self.base = self.messages()

    def messages(self):
        """Messages taken so far (the probe connection above delivered none)."""
        with open(self.counter, 'rb') as f:
            found = re.findall(rb'mesg=(\d+)', f.read()[-200:])
        return int(found[-1]) if found else 0

    def delivered_during(self, run):
        before = self.messages()
        seconds = run()
        time.sleep(0.05)  # the sink writes its counter after its reply
        return self.messages() - before, seconds

    def stop(self):
        self.process.terminate()
        self.process.wait()


def make_folder(name, port, recipients):
    """A working folder holding host.txt and the list "readers" of that many recipients."""
    folder = os.path.join(SCRATCH, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'host.txt'), 'w', newline='') as f:
        for value in ('bench.example', 'localhost', '127.0.0.1', str(port), SENDER):
            f.write('"%s"\r\n' % value)
    with open(os.path.join(folder, 'readers'), 'w', newline='') as f:
        f.write('""\r\n')
        for i in range(recipients):
            f.write('"reader%06d@example.com"\r\n' % i)
    for stale in ('lists.txt',):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    return folder


def hurlix_broadcast(folder, *options, wrapper=()):
    done = subprocess.run([*wrapper, tool('bench_broadcast'), folder, 'readers', *options],
                          env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit('bench_broadcast failed (%d):\n%s' % (done.returncode, done.stderr[-2000:]))
    figures = key_values(done.stdout)
    if figures.get('boxes_shown'):
        # A box means the run did not go as a plain broadcast goes: the figures would mislead.
        sys.exit('the broadcast showed a box, cancelled at once:\n%s' % '\n'.join(
            l for l in done.stderr.splitlines() if l.startswith('box shown:')))
    return figures


def started_server(command, what):
    """A server that prints "PORT <n>" once it listens: (process, port)."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    m = re.match(r'PORT (\d+)', process.stdout.readline())
    if not m:
        stop(process)
        sys.exit('%s did not start' % what)
    return process, int(m.group(1))


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def delay_proxy(upstream, rtt_ms):
    return started_server([PYTHON, PROXY, '--upstream', str(upstream), '--rtt-ms', str(rtt_ms)],
                          'the delaying proxy')


def make_certificates():
    """A CA and a certificate for localhost signed by it: (ca.pem, localhost.pem, localhost.key)."""
    folder = os.path.join(SCRATCH, 'certs')
    os.makedirs(folder, exist_ok=True)
    ca, cert, key = (os.path.join(folder, n) for n in ('ca.pem', 'localhost.pem', 'localhost.key'))
    common = ['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
              '-nodes', '-days', '2']
    subprocess.run(common + ['-keyout', os.path.join(folder, 'ca.key'), '-out', ca,
                             '-subj', '/CN=Hurlix Bench CA'], check=True, capture_output=True)
    subprocess.run(common + ['-keyout', key, '-out', cert, '-subj', '/CN=localhost',
                             '-addext', 'subjectAltName=DNS:localhost',
                             '-addext', 'basicConstraints=critical,CA:FALSE',
                             '-CA', ca, '-CAkey', os.path.join(folder, 'ca.key')],
                   check=True, capture_output=True)
    return ca, cert, key


def tls_test_server(cert, key, name):
    """The aiosmtpd test server offering STARTTLS and PIPELINING, as submission servers do."""
    outdir = os.path.join(SCRATCH, name)
    os.makedirs(outdir, exist_ok=True)
    return started_server([PYTHON, TEST_SERVER, '--outdir', outdir, '--tls-cert', cert,
                           '--tls-key', key, '--starttls', '--pipelining'], 'the TLS test server')


class Display:
    """An Xvfb display of its own (-displayfd), for the real program's window."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0',
                                         '1024x768x24', '-nolisten', 'tcp'], pass_fds=(write,),
                                        stderr=subprocess.DEVNULL)
        os.close(write)
        number = b''
        while not number.endswith(b'\n'):
            chunk = os.read(read, 16)
            if not chunk:
                sys.exit('Xvfb did not start')
            number += chunk
        os.close(read)
        self.env = dict(os.environ, DISPLAY=':' + number.decode().strip(), QT_QPA_PLATFORM='xcb',
                        XDG_RUNTIME_DIR=SCRATCH)
        self.env.pop('WAYLAND_DISPLAY', None)

    def xdo(self, *args):
        return subprocess.run(['xdotool', *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def stop(self):
        stop(self.process)


def twips(t):
    return (t * 2 + 15) // 30


# Centres of the main window's controls, in pixels of its client area (from their twips).
LIST_BOX = (twips(120 + 4452 // 2), twips(360 + 288 // 2))
SUBJECT_BOX = (twips(120 + 4452 // 2), twips(960 + 288 // 2))
MESSAGE_BOX = (twips(120 + 4452 // 2), twips(1560 + 1692 // 2))
SEND_NOW_ICON = (twips(4920 + 384 // 2), twips(240 + 384 // 2))


def window_broadcast(display, folder, sink, n):
    """Starts the program as a user does, in folder; types the message and subject, types the list
    name into the list box and clicks Send Now, all with real input; returns (messages the sink
    took, seconds from the click until the sink had them all)."""
    with open(os.path.join(folder, 'lists.txt'), 'w', newline='') as f:
        f.write('"None"\r\n"readers"\r\n')
    # A state folder of the round's own: the round ends with a signal, which leaves its typing
    # kept for the next start in this folder (and its record would make the next round's Send Now
    # ask before a second copy); neither may reach the next round, nor the user's own folder.
    env = dict(display.env, XDG_STATE_HOME=tempfile.mkdtemp(prefix='window-state-', dir=SCRATCH))
    program = subprocess.Popen([ARGS.program], cwd=folder, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        found = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name',
                                '^Hurlix Broadcast E-Mailer'], env=display.env,
                               capture_output=True, text=True, timeout=30).stdout.split()
        if not found:
            sys.exit('the program window did not appear')
        wid = found[0]

        def click(point):
            display.xdo('mousemove', '--window', wid, str(point[0]), str(point[1]), 'click', '1')

        click(MESSAGE_BOX)
        display.xdo('type', '--delay', '1', BODY.replace('\r\n', '\n'))
        click(SUBJECT_BOX)
        display.xdo('type', '--delay', '1', SUBJECT)
        click(LIST_BOX)
        display.xdo('type', '--delay', '1', 'readers')
        time.sleep(0.3)
        before = sink.messages()
        start = time.perf_counter()
        click(SEND_NOW_ICON)
        got, last_change, seen = 0, time.perf_counter(), before
        while got < n:
            time.sleep(0.005)
            now_seen = sink.messages()
            if now_seen != seen:
                seen, last_change = now_seen, time.perf_counter()
            got = seen - before
            if time.perf_counter() - last_change > 15:
                break  # stuck: a box, or a run that ended early; the note below says so
        return got, time.perf_counter() - start
    finally:
        stop(program)


# -------------------------------------------------------------------------------- throughput

SMTPLIB_LOOP = r'''
import smtplib, sys, time
port, n, sender, subject, body = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
start = time.perf_counter()
for i in range(n):
    to = 'reader%06d@example.com' % i
    message = 'From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s' % (sender, to, subject, body)
    with smtplib.SMTP('127.0.0.1', port) as s:
        s.sendmail(sender, [to], message)
print('wall_s=%.9f' % (time.perf_counter() - start))
'''


def window_available():
    missing = [t for t in ('Xvfb', 'xdotool') if not shutil.which(t)]
    if not os.access(ARGS.program, os.X_OK):
        missing.append(ARGS.program)
    return missing


def throughput():
    n = ARGS.recipients
    say('Throughput: %d recipients, one conversation each, against one smtp-sink' % n)
    sink = Sink()
    folder = make_folder('throughput', sink.port, n)
    missing = window_available()
    display = None if missing else Display()
    if missing:
        say('  the real window is left out: missing %s' % ', '.join(missing))

    def run_hurlix():
        figures = {}

        def go():
            figures.update(hurlix_broadcast(folder))
            return figures['wall_s']
        got, seconds = sink.delivered_during(go)
        return got, seconds, figures['cpu_s']

    def run_window():
        got, seconds = window_broadcast(display, folder, sink, n)
        return got, seconds, None

    def run_source():
        def go():
            start = time.perf_counter()
            subprocess.run([SOURCE_TOOL, '-s', '1', '-m', str(n), '-f', SENDER,
                            '-t', 'reader@example.com', '127.0.0.1:%d' % sink.port], check=True)
            return time.perf_counter() - start
        got, seconds = sink.delivered_during(go)
        return got, seconds, None

    def run_smtplib():
        def go():
            done = subprocess.run([PYTHON, '-c', SMTPLIB_LOOP, str(sink.port), str(n), SENDER,
                                   SUBJECT, BODY], stdout=subprocess.PIPE, text=True, check=True)
            return key_values(done.stdout)['wall_s']
        got, seconds = sink.delivered_during(go)
        return got, seconds, None

    runners = [('hurlix', run_hurlix), ('smtp-source', run_source), ('smtplib', run_smtplib)]
    if display:
        runners.insert(1, ('window', run_window))
    try:
        results = interleaved(ARGS.rounds, runners)
    finally:
        sink.stop()
        if display:
            display.stop()

    rate = {name: [got / seconds for got, seconds, _ in rows] for name, rows in results.items()}
    for name, rows in results.items():
        short = [got for got, _, _ in rows if got != n]
        if short:
            say('  note: %s had %s of %d messages accepted by the sink in some rounds'
                % (name, short, n))
    show('Hurlix (real run and control, offscreen)', rate['hurlix'], 'conversations/s')
    if display:
        show('Hurlix program, real window under Xvfb', rate['window'], 'conversations/s')
    show('smtp-source -s 1 -m %d' % n, rate['smtp-source'], 'conversations/s')
    show('Python smtplib, one connection per recipient', rate['smtplib'], 'conversations/s')
    show('Hurlix wall time per conversation',
         [seconds / max(got, 1) * 1e3 for got, seconds, _ in results['hurlix']], 'ms', 3)
    show('Hurlix CPU time per conversation',
         [cpu / max(got, 1) * 1e3 for got, _, cpu in results['hurlix']], 'ms', 3)
    for name, label in (('hurlix', 'offscreen'), ('window', 'real window')):
        if name not in rate:
            continue
        verdict('ratio Hurlix %s / smtp-source' % label,
                [h / s for h, s in zip(rate[name], rate['smtp-source'])], '>= 0.9',
                lambda m: m >= 0.9)
        verdict('ratio Hurlix %s / smtplib loop' % label,
                [h / p for h, p in zip(rate[name], rate['smtplib'])], '> 1', lambda m: m > 1.0)
    say()


def children_cpu():
    """User and system seconds of the children waited for so far."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime, r.ru_stime


def strace_calls(out):
    """The total of system calls in an strace -c -o report (% time, seconds, usecs/call, calls,
    errors when there were any, then "total")."""
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == 'total':
                return int(fields[3])
    sys.exit('no total in %s' % out)


def callgrind_total(out):
    with open(out) as f:
        for line in f:
            if line.startswith('totals:') or line.startswith('summary:'):
                return int(line.split()[1])
    sys.exit('no totals in %s' % out)


def cost():
    short, long = ARGS.cost_lengths
    extra = long - short
    say('Cost per plain conversation: the difference of %d and %d recipients against one '
        'smtp-sink, per conversation' % (short, long))
    sink = Sink()
    folders = {n: make_folder('cost-%d' % n, sink.port, n) for n in (short, long)}

    def command(name, n):
        if name == 'hurlix':
            return [tool('bench_broadcast'), folders[n], 'readers']
        if name == 'smtp-source':
            return [SOURCE_TOOL, '-s', '1', '-m', str(n), '-f', SENDER, '-t',
                    'reader@example.com', '127.0.0.1:%d' % sink.port]
        return [PYTHON, '-c', SMTPLIB_LOOP, str(sink.port), str(n), SENDER, SUBJECT, BODY]

    def run(name, n, wrapper=()):
        before = children_cpu()
        subprocess.run([*wrapper, *command(name, n)], env=ENV, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [a - b for a, b in zip(children_cpu(), before)]

    def cpu_of(name):
        def go():
            longer, shorter = run(name, long), run(name, short)
            return [(a - b) / extra for a, b in zip(longer, shorter)]
        return go

    clients = ('hurlix', 'smtp-source', 'smtplib')
    try:
        results = interleaved(ARGS.rounds, [(name, cpu_of(name)) for name in clients])
        calls, instructions = {}, {}
        for name in clients:
            counted = []
            for n in (short, long):
                out = os.path.join(SCRATCH, 'strace-%s-%d' % (name, n))
                run(name, n, ('strace', '-f', '-c', '-o', out))
                counted.append(strace_calls(out))
            calls[name] = (counted[1] - counted[0]) / extra
            if shutil.which('valgrind'):
                counted = []
                for n in (short, long):
                    out = os.path.join(SCRATCH, 'callgrind-%s-%d' % (name, n))
                    run(name, n, ('valgrind', '--tool=callgrind', '--quiet',
                                  '--callgrind-out-file=' + out))
                    counted.append(callgrind_total(out))
                instructions[name] = (counted[1] - counted[0]) / extra
    finally:
        sink.stop()
    cpu = {name: [u + s for u, s in rows] for name, rows in results.items()}
    for name in clients:
        show('%s CPU time per conversation' % name, [c * 1e3 for c in cpu[name]], 'ms', 3)
        show('  of which user time', [u * 1e3 for u, _ in results[name]], 'ms', 3)
    for name in clients:
        say('  %-40s %8.1f system calls per conversation (strace -f -c)' % (name, calls[name]))
    for name in instructions:
        say('  %-40s %8.2f M instructions per conversation (callgrind)'
            % (name, instructions[name] / 1e6))
    verdict('ratio Hurlix / smtp-source CPU per conversation',
            [h / s for h, s in zip(cpu['hurlix'], cpu['smtp-source'])], '<= 1.0',
            lambda m: m <= 1.0)
    show('ratio Hurlix / smtplib CPU per conversation (anchor)',
         [h / p for h, p in zip(cpu['hurlix'], cpu['smtplib'])], '', 2)
    verdict('Hurlix system calls per conversation', [calls['hurlix']] * 3, '<= 45',
            lambda m: m <= 45, 1)
    if instructions:
        say('  ratio Hurlix / smtp-source instructions per conversation (anchor): %.2f'
            % (instructions['hurlix'] / instructions['smtp-source']))
    say()


def broadcast_into(sink, folder, *options):
    """A round that broadcasts from folder into sink: its rate and its CPU time per conversation
    in milliseconds."""
    def go():
        figures = {}

        def timed():
            figures.update(hurlix_broadcast(folder, *options))
            return figures['wall_s']
        got, seconds = sink.delivered_during(timed)
        return got / seconds, figures['cpu_s'] / max(got, 1) * 1e3
    return go


def with_and_without(what, rate, cpu):
    """The figures and goals of a broadcast with something and without it."""
    show('with the ' + what, rate['with'], 'conversations/s')
    show('without it', rate['without'], 'conversations/s')
    show('CPU time per conversation, with the ' + what, cpu['with'], 'ms', 3)
    show('CPU time per conversation, without it', cpu['without'], 'ms', 3)
    verdict('ratio with / without, conversations/s',
            [w / o for w, o in zip(rate['with'], rate['without'])], '>= 0.95', lambda m: m >= 0.95)
    # The wall-clock rate moves with whatever else the machine runs; the process's own CPU time
    # per conversation is steadier, and what is measured costs CPU time.
    verdict('ratio without / with, CPU time per conversation',
            [o / w for w, o in zip(cpu['with'], cpu['without'])], '>= 0.95', lambda m: m >= 0.95)
    say()


def record():
    n = ARGS.recipients
    say('Run record: %d recipients, one conversation each, against one smtp-sink, with the '
        'record and without it' % n)
    sink = Sink()
    folder = make_folder('record', sink.port, n)
    runs = os.path.join(STATE, 'hurlix', 'runs')

    def run(*options):
        return broadcast_into(sink, folder, *options)

    try:
        before = set(os.listdir(runs)) if os.path.isdir(runs) else set()
        results = interleaved(ARGS.rounds, [('with', run()), ('without', run('--no-record'))])
        written = sorted(set(os.listdir(runs)) - before)
    finally:
        sink.stop()
    if len(written) != ARGS.rounds:
        sys.exit('expected %d records from the runs with one, found %d' % (ARGS.rounds,
                                                                           len(written)))
    with open(os.path.join(runs, written[-1]), 'rb') as f:
        rows = f.read().count(b'"sent","message"')
    say('  the last record holds %d rows of sent messages' % rows)
    rate = {k: [r for r, _ in v] for k, v in results.items()}
    cpu = {k: [c for _, c in v] for k, v in results.items()}
    with_and_without('record', rate, cpu)


def ledger():
    n = ARGS.recipients
    say('Delivery ledger: %d recipients, one conversation each, against one smtp-sink, with the '
        'ledger and without it (both keep their record)' % n)
    sink = Sink()
    folder = make_folder('ledger', sink.port, n)

    def run(*options):
        return broadcast_into(sink, folder, *options)

    try:
        results = interleaved(ARGS.rounds, [('with', run()), ('without', run('--no-ledger'))])
    finally:
        sink.stop()
    rate = {k: [r for r, _ in v] for k, v in results.items()}
    cpu = {k: [c for _, c in v] for k, v in results.items()}
    with_and_without('ledger', rate, cpu)


def pacing():
    n = ARGS.recipients
    say('Pacing: %d recipients, one conversation each, against one smtp-sink whose server no '
        'table or rates file limits, with the pacing and without it' % n)
    sink = Sink()
    folder = make_folder('pacing', sink.port, n)

    def run(*options):
        return broadcast_into(sink, folder, *options)

    try:
        results = interleaved(ARGS.rounds, [('with', run()), ('without', run('--no-pacing'))])
    finally:
        sink.stop()
    rate = {k: [r for r, _ in v] for k, v in results.items()}
    cpu = {k: [c for _, c in v] for k, v in results.items()}
    with_and_without('pacing', rate, cpu)


class Relay:
    """The relay of scripts/relay.sh in a folder of its own, relaying to a port on 127.0.0.1, run
    in the foreground as our child and stopped by its process id."""

    def __init__(self, next_hop_port):
        self.port = free_listening_port()
        self.dir = os.path.join(SCRATCH, 'relay-%d' % self.port)
        script = os.path.join(SOURCE, 'scripts', 'relay.sh')
        # Postfix's services must reach the folder, which mkdtemp made private.
        os.chmod(SCRATCH, 0o755)
        subprocess.run(['bash', script, 'configure', '--dir', self.dir, '--port', str(self.port),
                        '--next-hop', '127.0.0.1:%d' % next_hop_port], check=True,
                       stdout=subprocess.DEVNULL)
        self.process = subprocess.Popen(['bash', script, 'run', '--dir', self.dir,
                                         '--exit-after', '3600'])
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit('the relay ended at once; see %s/log/postfix.log' % self.dir)
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit('the relay did not start')

    def queued(self):
        return sum(len(files) for queue in ('incoming', 'active', 'deferred')
                   for _, _, files in os.walk(os.path.join(self.dir, 'queue', queue)))

    def stop(self):
        self.process.terminate()
        self.process.wait()


def relay():
    n = ARGS.relay_recipients
    say('Relay: %d recipients, one conversation each, into the relay of scripts/relay.sh '
        '(STARTTLS, relaying to smtp-sink), against the same broadcast straight into smtp-sink' % n)
    sink = Sink()
    try:
        relay = Relay(sink.port)
    except BaseException:
        sink.stop()
        raise
    straight = make_folder('relay-straight', sink.port, n)
    through = make_folder('relay-through', relay.port, n)

    def run_straight():
        got, seconds = sink.delivered_during(lambda: hurlix_broadcast(straight)['wall_s'])
        return got, seconds, seconds

    def run_through():
        before = sink.messages()
        start = time.perf_counter()
        figures = hurlix_broadcast(through)
        accepted = figures['wall_s']
        deadline = time.monotonic() + 600
        while (sink.messages() - before < n or relay.queued()) and time.monotonic() < deadline:
            time.sleep(0.01)
        return sink.messages() - before, accepted, time.perf_counter() - start

    try:
        results = interleaved(ARGS.rounds, [('straight', run_straight), ('through', run_through)])
    finally:
        relay.stop()
        sink.stop()
    for name, rows in results.items():
        short = [got for got, _, _ in rows if got != n]
        if short:
            say('  note: the sink had %s of %d messages in some rounds (%s)' % (short, n, name))
    show('Hurlix into smtp-sink', [n / accepted for _, accepted, _ in results['straight']],
         'recipients/s')
    show('Hurlix into the relay', [n / accepted for _, accepted, _ in results['through']],
         'recipients/s')
    show('relay: Send Now to the sink having all', [t for _, _, t in results['through']], 's', 2)
    show('relay: after Hurlix ended, until all delivered',
         [t - accepted for _, accepted, t in results['through']], 's', 2)
    show('ratio into the relay / into the sink (no goal)',
         [s[1] / t[1] for s, t in zip(results['straight'], results['through'])], '', 2)
    say()


# Where a conversation's instructions go: (what it is, the function that stands for it).
PROFILE_POINTS = [
    ('repaints (event pump and waits)', r'^QWidgetRepaintManager::paintAndFlush\(\)'),
    ('  of which the status box', r'^QPlainTextEdit::paintEvent\('),
    ('event pump after each call', r'^hurlix::ui::DoEvents\(\)'),
    ('status box append (OutputText)', r'^hurlix::app::StatusLog::flush\(\)'),
    ('  of which the caret move', r'^QPlainTextEdit::setTextCursor\('),
    ('notification texts (notify)', r'^hurlix::mailcontrol::Mervox::Private::tell\('),
    ('waiting in the step loops', r'^hurlix::mailcontrol::Connection::await\('),
    ('connect', r'^hurlix::mailcontrol::Mervox::ConnectToSMTPServer\(\)'),
    ('  of which making a socket (kept for later ones)', r'^QSslSocket::QSslSocket\('),
    ('EHLO', r'^hurlix::mailcontrol::Mervox::HELO\(\)'),
    ('MAIL FROM', r'^hurlix::mailcontrol::Mervox::MAIL\(\)'),
    ('  of which this recipient\'s copy of the message',
     r'^hurlix::mailcontrol::MessageTemplate::forRecipient\('),
    ('  of which composing what the copies share',
     r'^hurlix::mailcontrol::MessageTemplate::MessageTemplate\('),
    ('RCPT TO', r'^hurlix::mailcontrol::Mervox::RCPT\(\)'),
    ('DATA and the message', r'^hurlix::mailcontrol::Mervox::DATA\(\)'),
    ('QUIT (said; its answer is taken in later waits)',
     r'^hurlix::mailcontrol::Mervox::Disconnect\(\)'),
    ('reading the list (walk, less converse)', r'^hurlix::store::SequentialTextFile::ReadField\('),
    ('the run record: rows begun', r'^hurlix::broadcast::RunRecord::beginRow\('),
    ('the run record: rows completed', r'^hurlix::broadcast::RunRecord::endRow\('),
    ('the run record: looking for a run to resume', r'^hurlix::broadcast::OfferResume\('),
]


def profile():
    n = ARGS.profile_recipients
    if not shutil.which('valgrind'):
        say('Profile: valgrind is not installed; skipped\n')
        return
    say('Profile: callgrind of one broadcast of %d recipients against smtp-sink' % n)
    sink = Sink()
    folder = make_folder('profile', sink.port, n)
    out = ARGS.profile_out or os.path.join(os.path.dirname(ARGS.bin),
                                           'callgrind.out')
    try:
        figures = hurlix_broadcast(folder, wrapper=(
            'valgrind', '--tool=callgrind', '--quiet', '--callgrind-out-file=' + out,
            '--toggle-collect=hurlix::app::frmNewMain::Image3_Click()'))
    finally:
        sink.stop()
    say('  under callgrind: %.1f ms wall per conversation; the figures below are instructions '
        'inside Send Now only' % (figures['wall_s'] / n * 1e3))
    report = subprocess.run(['callgrind_annotate', '--inclusive=yes', '--threshold=100', out],
                            stdout=subprocess.PIPE, text=True).stdout
    inclusive = {}
    total = None
    for line in report.splitlines():
        m = re.match(r'\s*([\d,]+)\s+\([^)]*\)\s+(.*?)(?:\s+\[[^]]*\])?$', line)
        if not m:
            continue
        count = int(m.group(1).replace(',', ''))
        if 'PROGRAM TOTALS' in m.group(2):
            total = count
            continue
        name = m.group(2).split(':', 1)[-1] if m.group(2).startswith('???:') else m.group(2)
        inclusive.setdefault(name, count)
    if not total:
        say('  callgrind gave no totals')
        return
    say('  %.0f instructions per conversation in Send Now; inclusive shares:' % (total / n))
    for label, pattern in PROFILE_POINTS:
        found = [(c, k) for k, c in inclusive.items() if re.search(pattern, k)]
        if found:
            count, name = max(found)
            say('  %5.1f%%  %9.0f instr/conv  %-34s %s' % (100.0 * count / total, count / n,
                                                          label, name[:70]))
    say('  full report: callgrind_annotate --inclusive=yes %s' % out)
    say()


# ----------------------------------------------------------------------------------- latency

# One conversation per recipient, as the throughput loop, with STARTTLS when asked (the CA named
# is trusted, the server's name checked, as Hurlix does); prints wall and CPU seconds in all.
SMTPLIB_TLS_LOOP = r"""
import resource, smtplib, ssl, sys, time
port, n, sender, subject, body, ca = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4],
                                      sys.argv[5], sys.argv[6])
context = ssl.create_default_context(cafile=ca) if ca else None
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
start, cpu0 = time.perf_counter(), cpu()
for i in range(n):
    to = 'reader%06d@example.com' % i
    message = 'From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s' % (sender, to, subject, body)
    with smtplib.SMTP('localhost' if ca else '127.0.0.1', port) as s:
        if context:
            s.starttls(context=context)
        s.sendmail(sender, [to], message)
print('wall_s=%.9f' % (time.perf_counter() - start))
print('cpu_s=%.9f' % (cpu() - cpu0))
"""


def message_file():
    path = os.path.join(SCRATCH, 'message.eml')
    if not os.path.exists(path):
        with open(path, 'w', newline='') as f:
            f.write('From: %s\r\nTo: reader@example.com\r\nSubject: %s\r\n\r\n%s'
                    % (SENDER, SUBJECT, BODY))
    return path


def timed_each(n, command_for):
    """Seconds per conversation of n runs of a one-message command."""
    start = time.perf_counter()
    for i in range(n):
        subprocess.run(command_for('reader%06d@example.com' % i), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) / n


def latency_clients(n, ca):
    """(name, function of the port giving seconds per conversation) for every client there is:
    with STARTTLS when ca is set, in plain text otherwise."""
    tls = ca is not None
    folders = {}

    def hurlix(port):
        folder = folders.setdefault(port, make_folder('latency-%d' % port, port, n))
        figures = hurlix_broadcast(folder, *(['--trust-ca', ca] if tls else []))
        return figures['wall_s'] / n

    def smtplib_loop(port):
        done = subprocess.run([PYTHON, '-c', SMTPLIB_TLS_LOOP, str(port), str(n), SENDER,
                               SUBJECT, BODY, ca or ''], stdout=subprocess.PIPE, text=True,
                              check=True)
        return key_values(done.stdout)['wall_s'] / n

    def curl(port):
        return timed_each(n, lambda to: [
            'curl', '-s', '--url', 'smtp://localhost:%d' % port,
            '--resolve', 'localhost:%d:127.0.0.1' % port, '--mail-from', SENDER,
            '--mail-rcpt', to, '-T', message_file()] + (['--ssl-reqd', '--cacert', ca]
                                                         if tls else []))

    def swaks(port):
        return timed_each(n, lambda to: [
            'swaks', '--silent', '2', '--server', '127.0.0.1', '--port', str(port),
            '--from', SENDER, '--to', to, '--h-Subject', SUBJECT, '--body', BODY,
            '--pipeline'] + (['--tls'] if tls else []))

    def source(port):
        start = time.perf_counter()
        subprocess.run([SOURCE_TOOL, '-s', '1', '-m', str(n), '-f', SENDER,
                        '-t', 'reader@example.com', '127.0.0.1:%d' % port], check=True)
        return (time.perf_counter() - start) / n

    clients = [('Hurlix', hurlix), ('smtplib', smtplib_loop)]
    if shutil.which('curl'):
        clients.append(('curl', curl))
    if shutil.which('swaks'):
        clients.append(('swaks --pipeline', swaks))
    if not tls:
        clients.append(('smtp-source -s 1', source))
    return clients


def latency_case(title, upstream, clients, goal_rtt, cap=None):
    n = ARGS.latency_conversations
    say('  %s' % title)
    proxies = {d: delay_proxy(upstream, d) for d in ARGS.delays}
    try:
        # One round: every client through every delay, the clients' order turning.
        def one(client):
            return lambda: {d: client(proxies[d][1]) for d in ARGS.delays}
        results = interleaved(ARGS.rounds, [(name, one(f)) for name, f in clients])
    finally:
        for process, _ in proxies.values():
            stop(process)
    top = ARGS.delays[-1]
    for name, rounds in results.items():
        parts = []
        for d in ARGS.delays:
            med = statistics.median(r[d] for r in rounds) * 1e3
            if d == 0:
                parts.append('%.1f ms at 0' % med)
            else:
                trips = statistics.median((r[d] - r[0]) * 1e3 / d for r in rounds)
                parts.append('%.2f round trips at %d ms (%.1f ms)' % (trips, d, med))
        say('    %-18s %s' % (name, '; '.join(parts)))
    hurlix = results['Hurlix']
    for d in ARGS.delays[1:]:
        show('Hurlix round trips per conversation at %d ms' % d,
             [(r[d] - r[0]) * 1e3 / d for r in hurlix], '', 2)
    verdict('Hurlix at %d ms / (%d round trips x %d ms)' % (top, goal_rtt, top),
            [r[top] * 1e3 / (goal_rtt * top) for r in hurlix], '<= 1.05', lambda m: m <= 1.05)
    if cap is not None:
        verdict('Hurlix round trips per conversation at %d ms' % top,
                [(r[top] - r[0]) * 1e3 / top for r in hurlix], '<= %.1f' % cap,
                lambda m: m <= cap)
    for name, rounds in results.items():
        if name != 'Hurlix':
            verdict('Hurlix / %s, time at %d ms' % (name, top),
                    [h[top] / p[top] for h, p in zip(hurlix, rounds)], '< 1', lambda m: m < 1.0)


def latency():
    n = ARGS.latency_conversations
    say('Latency: %d conversations per client, delay and round, through a proxy delaying every '
        'chunk by half a round trip each way (the greeting 2 round trips after the connect)' % n)
    sink = Sink()
    try:
        latency_case('plain, smtp-sink (offers PIPELINING); goal at %d ms: 5 round trips'
                     % ARGS.delays[-1], sink.port, latency_clients(n, None), 5)
    finally:
        sink.stop()
    ca, cert, key = make_certificates()
    server, port = tls_test_server(cert, key, 'latency-tls')
    try:
        latency_case('STARTTLS, aiosmtpd test server (offers PIPELINING); goal at %d ms: 8 round '
                     'trips' % ARGS.delays[-1], port, latency_clients(n, ca), 8)
    finally:
        stop(server)
    # A server that offers CHUNKING as well takes MAIL, RCPT and BDAT LAST with the message in
    # one round trip; the other clients send DATA to it.
    server, port = started_server([PYTHON, CHUNKING_SERVER], 'the CHUNKING test server')
    try:
        latency_case('plain, CHUNKING test server (offers PIPELINING and CHUNKING); goal at %d ms: '
                     '4 round trips' % ARGS.delays[-1], port, latency_clients(n, None), 4, 4.2)
    finally:
        stop(server)
    server, port = started_server([PYTHON, CHUNKING_SERVER, '--tls-cert', cert, '--tls-key', key],
                                  'the CHUNKING test server with STARTTLS')
    try:
        latency_case('STARTTLS, CHUNKING test server; goal at %d ms: 7 round trips'
                     % ARGS.delays[-1], port, latency_clients(n, ca), 7, 7.2)
    finally:
        stop(server)
    say()


def tls():
    n = ARGS.latency_conversations * 10
    say('TLS: CPU time STARTTLS adds to a conversation, %d conversations per client and round, '
        'aiosmtpd test server with and without STARTTLS, no delay' % n)
    ca, cert, key = make_certificates()
    os.makedirs(os.path.join(SCRATCH, 'tls-plain'), exist_ok=True)
    plain_server, plain_port = started_server(
        [PYTHON, TEST_SERVER, '--outdir', os.path.join(SCRATCH, 'tls-plain'), '--pipelining'],
        'the test server')
    tls_server, tls_port = tls_test_server(cert, key, 'tls-cpu')
    folders = {False: make_folder('tls-off', plain_port, n), True: make_folder('tls-on', tls_port, n)}

    def hurlix(tls_on):
        figures = hurlix_broadcast(folders[tls_on], *(['--trust-ca', ca] if tls_on else []))
        return figures['cpu_s'] / n

    def smtplib_loop(tls_on):
        done = subprocess.run([PYTHON, '-c', SMTPLIB_TLS_LOOP, str(tls_port if tls_on else plain_port),
                               str(n), SENDER, SUBJECT, BODY, ca if tls_on else ''],
                              stdout=subprocess.PIPE, text=True, check=True)
        return key_values(done.stdout)['cpu_s'] / n

    try:
        results = interleaved(ARGS.rounds, [
            ('hurlix', lambda: (hurlix(True), hurlix(False))),
            ('smtplib', lambda: (smtplib_loop(True), smtplib_loop(False)))])
    finally:
        stop(plain_server)
        stop(tls_server)
    added = {name: [(on - off) * 1e3 for on, off in rows] for name, rows in results.items()}
    show('Hurlix CPU per conversation, STARTTLS', [on * 1e3 for on, _ in results['hurlix']], 'ms', 3)
    show('Hurlix CPU per conversation, plain', [off * 1e3 for _, off in results['hurlix']], 'ms', 3)
    show('smtplib CPU per conversation, STARTTLS', [on * 1e3 for on, _ in results['smtplib']],
         'ms', 3)
    show('smtplib CPU per conversation, plain', [off * 1e3 for _, off in results['smtplib']],
         'ms', 3)
    show('TLS CPU per conversation, Hurlix', added['hurlix'], 'ms', 3)
    show('TLS CPU per conversation, smtplib', added['smtplib'], 'ms', 3)
    verdict('ratio TLS CPU Hurlix / smtplib', [h / p for h, p in zip(added['hurlix'],
                                                                     added['smtplib'])],
            '<= 1', lambda m: m <= 1.0)
    say()


# ------------------------------------------------------------------------------------ memory

def memory():
    small, large = (int(x) for x in ARGS.memory_lists.split(','))
    say('Memory: peak resident set (VmHWM) of one broadcast process per list size, '
        'against smtp-sink')
    sink = Sink()
    folders = {small: make_folder('memory-%d' % small, sink.port, small),
               large: make_folder('memory-%d' % large, sink.port, large)}

    def run(size):
        def go():
            figures = hurlix_broadcast(folders[size])
            return figures['peak_rss_kib'], figures['status_chars'], figures['wall_s']
        return go

    try:
        results = interleaved(ARGS.rounds, [(small, run(small)), (large, run(large))])
    finally:
        sink.stop()
    for size in (small, large):
        show('peak RSS, %d recipients' % size, [kib / 1024 for kib, _, _ in results[size]],
             'MiB', 2)
        show('  status box at the end, %d recipients' % size,
             [chars for _, chars, _ in results[size]], 'characters', 0)
        show('  broadcast time, %d recipients' % size, [w for _, _, w in results[size]], 's', 1)
    growth = [(b[0] - a[0]) / 1024 for a, b in zip(results[small], results[large])]
    verdict('growth %d -> %d recipients (MiB)' % (small, large), growth, '< 2 MiB',
            lambda m: m < 2.0)
    say()


# --------------------------------------------------------------------------------- status log

def statuslog():
    say('Status log: %d appends of a typical notification line per case and round' % ARGS.appends)
    done = subprocess.run([tool('bench_statuslog'), str(ARGS.rounds), str(ARGS.appends)],
                          env=ENV, stdout=subprocess.PIPE, text=True, check=True)
    empty, full = [], []
    for line in done.stdout.splitlines():
        m = re.match(r'round=\d+ empty_ns=([\d.]+) full_ns=([\d.]+)', line)
        if m:
            empty.append(float(m.group(1)) / 1e3)
            full.append(float(m.group(2)) / 1e3)
    figures = key_values(done.stdout)
    say('  line of %d characters, capacity %d characters' % (figures['line_chars'],
                                                              figures['capacity_chars']))
    show('one append to an empty box', empty, 'us', 2)
    show('one append to a box at capacity', full, 'us', 2)
    verdict('ratio at capacity / empty', [f / e for e, f in zip(empty, full)], '< 1.5',
            lambda m: m < 1.5)
    say()


# ---------------------------------------------------------------------------- responsiveness

def responsiveness():
    delay, recipients, tick = 200, 3, 10
    say('Responsiveness: %d ms timer on the user-interface thread, server delaying every reply '
        'by %d ms, %d recipients' % (tick, delay, recipients))
    outdir = os.path.join(SCRATCH, 'slow-server')
    os.makedirs(outdir, exist_ok=True)
    server = subprocess.Popen([PYTHON, os.path.join(SOURCE, 'tests', 'servers', 'smtpserver.py'),
                               '--outdir', outdir, '--delay', str(delay)],
                              stdout=subprocess.PIPE, text=True)
    try:
        m = re.match(r'PORT (\d+)', server.stdout.readline())
        if not m:
            sys.exit('the delaying SMTP server did not start')
        folder = make_folder('responsiveness', int(m.group(1)), recipients)

        def broadcast():
            return hurlix_broadcast(folder, '--tick-ms', str(tick))

        def idle():
            return hurlix_broadcast(folder, '--tick-ms', str(tick), '--idle-ms', '3000')
        results = interleaved(ARGS.rounds, [('broadcast', broadcast), ('idle', idle)])
    finally:
        server.terminate()
        server.wait()
    show('broadcast: time of the click', [f['wall_s'] for f in results['broadcast']], 's', 2)
    show('broadcast: ticks seen', [f['ticks'] for f in results['broadcast']], '', 0)
    show('idle window, same timer: longest gap', [f['longest_gap_ms'] for f in results['idle']],
         'ms', 2)
    gaps = [f['longest_gap_ms'] for f in results['broadcast']]
    show('broadcast: longest gap between two ticks', gaps, 'ms', 2)
    verdict('longest gap (ms)', gaps, '< 50 ms', lambda m: m < 50.0, digits=2)
    show('ratio longest gap, broadcast / idle (no goal)',
         [b['longest_gap_ms'] / i['longest_gap_ms']
          for b, i in zip(results['broadcast'], results['idle'])], '', 2)
    say()


# ---------------------------------------------------------------------------------- longline

def longline():
    say('Long lines: a %g MB message imported or pasted into the message box, 10 ms timer on the '
        'user-interface thread' % ARGS.longline_mb)
    done = subprocess.run([tool('bench_longline'), str(ARGS.rounds), str(ARGS.longline_mb)],
                          env=ENV, stdout=subprocess.PIPE, text=True, check=True)
    cases = {}
    for line in done.stdout.splitlines():
        m = re.match(r'round=\d+ shape=(\w+) way=(\w+) gap_ms=([\d.]+) total_ms=([\d.]+) '
                     r'read_ms=([\d.]+) exact=(\d)', line)
        if m:
            case = cases.setdefault((m.group(1), m.group(2)), {'gap': [], 'total': [], 'read': [],
                                                               'exact': []})
            for key, group in (('gap', 3), ('total', 4), ('read', 5), ('exact', 6)):
                case[key].append(float(m.group(group)))
    for (shape, way), case in cases.items():
        show('%s, %s: longest gap' % (shape, way), case['gap'], 'ms', 1)
        show('%s, %s: until laid in whole' % (shape, way), case['total'], 'ms', 0)
        show('%s, %s: reading it back' % (shape, way), case['read'], 'ms', 1)
    worst = [max(case['gap'][r] for case in cases.values()) for r in range(ARGS.rounds)]
    verdict('longest gap of any case in a round (ms)', worst, '< 100 ms', lambda m: m < 100.0,
            digits=1)
    exact = all(all(case['exact']) for case in cases.values())
    say('  %-46s %s' % ('text read back exactly', 'yes, every time' if exact else 'NO'))
    say()


# ------------------------------------------------------------------------------------- paste

def paste():
    count = 2000
    say('Paste: %d addresses (every other one named) into Add Recipient on a list of as many'
        % count)
    done = subprocess.run([tool('bench_paste'), str(ARGS.rounds), str(count)], env=ENV,
                          stdout=subprocess.PIPE, text=True, check=True)
    times, stored = [], []
    for line in done.stdout.splitlines():
        m = re.match(r'round=\d+ addresses=\d+ ms=([\d.]+) stored=(\d+) boxes=\d+', line)
        if m:
            times.append(float(m.group(1)))
            stored.append(int(m.group(2)))
    verdict('press to list written and shown (ms)', times, '< 1000 ms', lambda m: m < 1000.0,
            digits=0)
    say('  %-46s %s' % ('every address stored', 'yes' if all(n == count for n in stored) else 'NO'))
    say()


# ----------------------------------------------------------------------------------- startup

def startup():
    rounds = max(ARGS.startup_rounds, ARGS.rounds)
    say('Start-up: process start to the main window painted, %d rounds' % rounds)
    folder = os.path.join(SCRATCH, 'startup')
    os.makedirs(folder, exist_ok=True)

    def probe(name, *options):
        command = [tool(name), *options]

        def go():
            start = time.perf_counter()
            subprocess.run(command, cwd=folder, env=ENV, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            return (time.perf_counter() - start) * 1e3
        return go
    probes = [('hurlix', probe('bench_startup_hurlix')),
              ('bare', probe('bench_startup_minimal')),
              ('label', probe('bench_startup_minimal', '--label'))]
    # One untimed start each, so all find the libraries cached and the list index in place.
    for _, go in probes:
        go()
    results = interleaved(rounds, probes)
    show('Hurlix main window', results['hurlix'], 'ms', 1)
    show('minimal: an empty QWidget', results['bare'], 'ms', 1)
    show('minimal: a QLabel "Hello world"', results['label'], 'ms', 1)
    show('ratio Hurlix / an empty QWidget (no goal)',
         [h / m for h, m in zip(results['hurlix'], results['bare'])], '', 2)
    verdict('ratio Hurlix / a QLabel "Hello world"',
            [h / m for h, m in zip(results['hurlix'], results['label'])], '< 1.5',
            lambda m: m < 1.5)
    say()


def main():
    say('Hurlix benchmarks: %d rounds, interleaved; %s' % (ARGS.rounds, time.strftime('%Y-%m-%d %H:%M')))
    say()
    try:
        for section in ARGS.sections:
            globals()[section]()
        missed = [label for label, ok in VERDICTS if not ok]
        say('Goals: %d MET, %d MISSED%s' % (len(VERDICTS) - len(missed), len(missed),
                                            ''.join('\n  MISSED: ' + m for m in missed)))
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == '__main__':
    main()
