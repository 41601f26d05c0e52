#!/usr/bin/python3
"""Runs Hurlix's benchmarks and prints each figure and each ratio to its anchor.

Every comparison is measured side by side in the same run, interleaved round by round (the order
alternates between rounds), and reported as the median of the rounds with their minimum and
maximum. Servers run on free loopback ports and are stopped by their own process ids.

  throughput      a real broadcast against smtp-sink, against smtp-source -s 1 -m N and a
                  Python smtplib loop with one connection per recipient, on the same sink
  record          the same broadcast with its run record and without it
  relay           a real broadcast into the relay of scripts/relay.sh, which relays to smtp-sink,
                  against the same broadcast straight into that sink: recipients/s as Hurlix sees
                  them, and the relay's time until the sink has every message
  profile         where the broadcast's time per conversation goes (callgrind)
  memory          peak resident memory of one broadcast process per list size
  statuslog       one append to an empty status box against one to a box at capacity
  responsiveness  the longest gap of a 10 ms timer during a broadcast to a server that delays
                  every reply by 200 ms, against the same timer in an idle window
  longline        the longest gap of a 10 ms timer while a 10 MB message is imported or
                  pasted into the message box, as one line without blanks, one line of words
                  and prose lines, and whether the text read back is exact
  startup         process start to main window shown, against a minimal Qt Widgets program
"""
import argparse
import os
import random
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
SECTIONS = ['throughput', 'record', 'relay', 'profile', 'memory', 'statuslog', 'responsiveness',
            'longline', 'startup']
SENDER = 'sender@bench.example'
SUBJECT = 'Hurlix news for December'
# The same message text the broadcast benchmark types into the main window.
BODY = ('Hello,\r\n\r\nthe December letter is out: three new lists, a quicker broadcast and a '
        'calmer status box.\r\n\r\nSee you next month.\r\n')
SINK = '/usr/sbin/smtp-sink'
SOURCE_TOOL = '/usr/sbin/smtp-source'
PYTHON = '/usr/bin/python3'


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument('--bin', required=True, help='folder of the built bench_* executables')
    p.add_argument('--only', action='append', choices=SECTIONS, help='run only these sections')
    p.add_argument('--skip', action='append', choices=SECTIONS, default=[], help='skip these')
    p.add_argument('--rounds', type=int, default=3)
    p.add_argument('--recipients', type=int, default=5000, help='list size for throughput')
    p.add_argument('--relay-recipients', type=int, default=2000, help='list size for relay')
    p.add_argument('--memory-lists', default='10000,200000', help='the two list sizes')
    p.add_argument('--profile-recipients', type=int, default=300)
    p.add_argument('--profile-out', help='where callgrind writes (default: next to --bin)')
    p.add_argument('--appends', type=int, default=100000)
    p.add_argument('--startup-rounds', type=int, default=15)
    p.add_argument('--longline-mb', type=float, default=10, help='message size for longline')
    a = p.parse_args()
    a.bin = os.path.abspath(a.bin)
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


def verdict(label, values, goal_text, met, digits=2):
    med, lo, hi = spread(values)
    fmt = '%%.%df' % digits
    say('  %-46s %s   (median of %d; min %s, max %s)   goal %s: %s' % (
        label, fmt % med, len(values), fmt % lo, fmt % hi, goal_text,
        'met' if met(med) else 'MISSED'))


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


def throughput():
    n = ARGS.recipients
    say('Throughput: %d recipients, one conversation each, against one smtp-sink' % n)
    sink = Sink()
    folder = make_folder('throughput', sink.port, n)

    def run_hurlix():
        figures = {}

        def go():
            figures.update(hurlix_broadcast(folder))
            return figures['wall_s']
        got, seconds = sink.delivered_during(go)
        return got, seconds, figures['cpu_s']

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

    try:
        results = interleaved(ARGS.rounds, [('hurlix', run_hurlix), ('smtp-source', run_source),
                                            ('smtplib', run_smtplib)])
    finally:
        sink.stop()

    rate = {name: [got / seconds for got, seconds, _ in rows] for name, rows in results.items()}
    for name, rows in results.items():
        short = [got for got, _, _ in rows if got != n]
        if short:
            say('  note: %s had %s of %d messages accepted by the sink in some rounds'
                % (name, short, n))
    show('Hurlix (real run and control, offscreen)', rate['hurlix'], 'conversations/s')
    show('smtp-source -s 1 -m %d' % n, rate['smtp-source'], 'conversations/s')
    show('Python smtplib, one connection per recipient', rate['smtplib'], 'conversations/s')
    show('Hurlix wall time per conversation',
         [seconds / max(got, 1) * 1e3 for got, seconds, _ in results['hurlix']], 'ms', 3)
    show('Hurlix CPU time per conversation',
         [cpu / max(got, 1) * 1e3 for got, _, cpu in results['hurlix']], 'ms', 3)
    ratio_source = [h / s for h, s in zip(rate['hurlix'], rate['smtp-source'])]
    ratio_smtplib = [h / p for h, p in zip(rate['hurlix'], rate['smtplib'])]
    verdict('ratio Hurlix / smtp-source', ratio_source, '>= 0.9', lambda m: m >= 0.9)
    verdict('ratio Hurlix / smtplib loop', ratio_smtplib, '> 1', lambda m: m > 1.0)
    say()


def record():
    n = ARGS.recipients
    say('Run record: %d recipients, one conversation each, against one smtp-sink, with the '
        'record and without it' % n)
    sink = Sink()
    folder = make_folder('record', sink.port, n)
    runs = os.path.join(STATE, 'hurlix', 'runs')

    def run(*options):
        def go():
            figures = {}

            def timed():
                figures.update(hurlix_broadcast(folder, *options))
                return figures['wall_s']
            got, seconds = sink.delivered_during(timed)
            return got / seconds, figures['cpu_s'] / max(got, 1) * 1e3
        return go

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
    show('with the record', rate['with'], 'conversations/s')
    show('without it', rate['without'], 'conversations/s')
    show('CPU time per conversation, with the record', cpu['with'], 'ms', 3)
    show('CPU time per conversation, without it', cpu['without'], 'ms', 3)
    verdict('ratio with / without, conversations/s',
            [w / o for w, o in zip(rate['with'], rate['without'])], '>= 0.95', lambda m: m >= 0.95)
    # The wall-clock rate moves with whatever else the machine runs; the process's own CPU time
    # per conversation is steadier, and the record's cost is CPU time.
    verdict('ratio without / with, CPU time per conversation',
            [o / w for w, o in zip(cpu['with'], cpu['without'])], '>= 0.95', lambda m: m >= 0.95)
    say()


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
    ('  of which a new QSslSocket', r'^QSslSocket::QSslSocket\('),
    ('EHLO', r'^hurlix::mailcontrol::Mervox::HELO\(\)'),
    ('MAIL FROM', r'^hurlix::mailcontrol::Mervox::MAIL\(\)'),
    ('  of which composing the message', r'^hurlix::mailcontrol::composeMessage\('),
    ('RCPT TO', r'^hurlix::mailcontrol::Mervox::RCPT\(\)'),
    ('DATA and the message', r'^hurlix::mailcontrol::Mervox::DATA\(\)'),
    ('QUIT', r'^hurlix::mailcontrol::Mervox::Disconnect\(\)'),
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
    for anchor, text in (('bare', 'an empty QWidget'), ('label', 'a QLabel')):
        verdict('ratio Hurlix / %s' % text,
                [h / m for h, m in zip(results['hurlix'], results[anchor])], '< 1.5',
                lambda m: m < 1.5)
    say()


def main():
    say('Hurlix benchmarks: %d rounds, interleaved; %s' % (ARGS.rounds, time.strftime('%Y-%m-%d %H:%M')))
    say()
    try:
        for section in ARGS.sections:
            globals()[section]()
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == '__main__':
    main()
