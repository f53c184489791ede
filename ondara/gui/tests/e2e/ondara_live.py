# Runs the ondara program built with the live driver under xvfb-run, in a
# fresh folder of its own: configuration folder, registry store naming the
# stand-in probe library, and the stand-in's state folder with a probe on the
# simulated chip running the sampling firmware in real time. The scenario
# inside the program clicks, shoots and checks; this script checks the exit
# code, the scenario's failures and what the program wrote (project, data
# files) with independent tools.
import argparse
import csv
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

PROBE = """serial = 600012345
chip = m4f.chip
target_voltage = 3.3
firmware = sampling_m4f.elf
caps_ex = 53
device_dialog = QM4F-1024
pace = realtime
"""

# A project as the program writes one, without variables: opened by the
# command line, it connects to the probe above and samples every 2 ms.
PROJECT = """<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<OndaraProject>
    <FileVersion major="1" minor="1" />
    <Project>
        <Configuration>
            <Trovik>
                <Options Connection="1" IsHXTSession="0" IsHXTWithTimeStamp="1" SamplingPeriod="{period}" SerialNo="0" JTAG_IRPre="0" JTAG_DRPre="0" IP="" TargetDevice="QM4F-1024" TargetInterface="SWD" InterfaceSpeed="4000" />
            </Trovik>
            <ElfFile Name="{elf}" />
            <Scope>
                <Options TimeResolutionUs="1000000" />
            </Scope>
        </Configuration>
        <Windows>
            <Graph Show="1" />
            <Watch Show="1" />
        </Windows>
    </Project>
</OndaraProject>
"""


def fail(msg):
    print('FAIL: ' + msg)
    sys.exit(1)


def run_program(args, env, timeout):
    cmd = ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24'] + args
    for attempt in range(3):
        p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        try:
            out, _ = p.communicate(timeout=timeout)  # a hang guard only
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
            sys.stdout.write(out.decode(errors='replace'))
            fail('the program did not end within %d s' % timeout)
        text = out.decode(errors='replace')
        # Parallel runs may race for a display number: try another one.
        if p.returncode != 0 and 'Xvfb failed to start' in text:
            continue
        sys.stdout.write(text)
        return p.returncode
    fail('Xvfb did not start')


# The program scenario's variables, in selection order, and their ORAW
# fields after the timestamp.
VARIABLES = ['ramp', 'counter', 'sample.value', 'history[3]', 'saw']
RECORD = '<IfIiiI'


def saved_names(project):
    out = subprocess.run(
        ['xmllint', '--xpath', '//SelectedSymbols/Symbol/Options/@NameWithParents', project],
        capture_output=True, text=True).stdout
    return re.findall(r'NameWithParents="([^"]*)"', out)


def check_exports(csv_path, raw_path):
    """The CSV against a struct decode of the ORAW, and both against the
    firmware's relations (within one tick of skew) and the trigger."""
    rows = list(csv.reader(open(csv_path, newline=''), delimiter=';'))
    head, body = rows[0], rows[1:]
    if head != ['Timestamp'] + VARIABLES:
        fail('CSV header %s' % head)
    data = open(raw_path, 'rb').read()
    size = struct.calcsize(RECORD)
    if len(data) != size * len(body) or len(body) < 100:
        fail('ORAW of %d bytes for %d CSV rows' % (len(data), len(body)))
    prev_t = None
    for i, r in enumerate(body):
        if len(r) != len(head):
            fail('CSV row %d has %d fields' % (i, len(r)))
        t, ramp, c, value, hist, saw = struct.unpack_from(RECORD, data, i * size)
        if [int(r[0]), int(r[2]), int(r[3]), int(r[4]), int(r[5])] != [t, c, value, hist, saw] \
                or abs(float(r[1]) - ramp) > 1e-6:
            fail('CSV row %d %s differs from the ORAW record %s' % (i, r, (t, ramp, c, value, hist, saw)))
        if not any(abs(ramp - 0.5 * ((c + d) % 200)) < 1e-6 for d in (-1, 0, 1)):
            fail('row %d: ramp %s for counter %d' % (i, ramp, c))
        if value not in (-(c - 1), -c, -(c + 1)):
            fail('row %d: sample.value %d for counter %d' % (i, value, c))
        if hist % 8 != 3 or not -1 <= c - hist <= 8:
            fail('row %d: history[3] %d for counter %d' % (i, hist, c))
        if prev_t is not None and t <= prev_t:
            fail('row %d: timestamp %d after %d' % (i, t, prev_t))
        prev_t = t
    saw0, saw1 = int(body[0][5]), int(body[1][5])
    if not (saw0 < 500 <= saw1):
        fail('trigger: saw %d then %d around 500' % (saw0, saw1))
    print('ok: %d rows of CSV and ORAW agree with each other and the firmware' % len(body))


def check_probe_closed(calls_log, name):
    """The program's end closed the probe as well: the stand-in's log has a
    close after the last open."""
    if not os.path.exists(calls_log):
        return  # the run never loaded the probe library
    lines = open(calls_log, errors='replace').read().splitlines()
    opens = [i for i, l in enumerate(lines) if re.match(r'TROVIKARM_Open(Ex)?\(', l)]
    if not opens:
        return
    closes = [i for i, l in enumerate(lines) if l.startswith('TROVIKARM_Close(')]
    if not closes or closes[-1] < opens[-1]:
        fail('scenario %s: the probe was left open at the end' % name)


def check_refused_arguments(a, env):
    """An argument that is neither an option nor a project fails the run:
    the program says so on standard error, as a terminal can show it, and
    ends with a status that is not 0 (it ended with 0 and said nothing).
    A project given by its path opens as before (the graph scenario)."""
    env = dict(env)
    env.pop('ONDARA_LIVE_SCENARIO', None)  # the program as it is, no scenario
    cases = [
        (os.fsencode(a.elf), os.fsencode(a.elf)),
        (b'motor.txt', b'motor.txt'),
        # a C1 control (CSI) in UTF-8 and alone, as 8-bit terminals take it
        (b'\xc2\x9b2J\x9b2J.elf', b'\\xC2\\x9B2J\\x9B2J.elf'),
        # controls a terminal acts on, broken UTF-8, and more than a line holds
        (b'\x1b]0;x\x07fw\xff' + b'A' * 600 + b'.elf', None),
    ]
    for arg, shown in cases:
        cmd = ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', a.program, arg]
        for attempt in range(3):
            p = subprocess.run(cmd, env=env, capture_output=True, timeout=a.timeout)  # a hang guard only
            if 'Xvfb failed to start' not in p.stderr.decode(errors='replace'):
                break
        lines = [l for l in p.stderr.split(b'\n')
                 if l.startswith(b'CMDLINE: Incorrect command line option [')]
        if p.returncode == 0:
            fail('%r: exit code 0' % arg[:40])
        if len(lines) != 1 or not lines[0].endswith(b'] detected!'):
            fail('%r: standard error %r' % (arg[:40], p.stderr[-400:]))
        inner = lines[0][len(b'CMDLINE: Incorrect command line option ['):-len(b'] detected!')]
        if shown is not None and inner != shown:
            fail('%r shown as %r' % (arg[:40], inner))
        if any(c < 0x20 or c == 0x7f for c in lines[0]):
            fail('%r: control bytes reach the terminal: %r' % (arg[:40], lines[0]))
        try:
            lines[0].decode('utf-8')
        except UnicodeDecodeError:
            fail('%r: the line is no UTF-8: %r' % (arg[:40], lines[0]))
        if shown is None and not (inner.startswith(b'\\x1B]0;x\\x07fw\\xFFAAA')
                                  and inner.endswith(b'... (613 bytes in all)')
                                  and len(inner) < 400):
            fail('%r shown as %r' % (arg[:40], inner))
        print('ok: %r refused with exit code %d' % (arg[:40], p.returncode))


def check_two_projects(a, env, work):
    """Two projects given: the run fails as for an argument that is no
    option, and standard error names both (the program opened the second
    and said nothing of the first), in either form of the argument."""
    env = dict(env)
    env.pop('ONDARA_LIVE_SCENARIO', None)
    first = os.path.join(work, 'first.ondara')
    second = os.path.join(work, 'second.ondara')
    for path in (first, second):
        with open(path, 'w') as f:
            f.write(PROJECT.format(period=a.period, elf=a.elf))
    for args in ([first, second], ['-openprj' + first, second], [first, '/openprj' + second]):
        cmd = ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', a.program] + args
        for attempt in range(3):
            # A hang guard only: refused, the program ends at once; one that
            # opened a project would wait for its user, and is ended with
            # its display and everything else of its session.
            p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
            try:
                _, err = p.communicate(timeout=min(a.timeout, 120))
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.communicate()
                fail('%r: the program did not end' % args)
            if 'Xvfb failed to start' not in err.decode(errors='replace'):
                break
        want = ('CMDLINE: Second project [%s] given after [%s] detected!' % (second, first)).encode()
        lines = [l for l in err.split(b'\n') if l.startswith(b'CMDLINE: ')]
        if p.returncode == 0:
            fail('%r: exit code 0' % args)
        if len(lines) != 1 or not lines[0].startswith(want):
            fail('%r: standard error %r' % (args, err[-400:]))
        print('ok: %r refused with exit code %d' % (args, p.returncode))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', required=True)
    ap.add_argument('--scenario', required=True)
    ap.add_argument('--artefacts', required=True)
    ap.add_argument('--trovik-dir', required=True)
    ap.add_argument('--elf', required=True)
    ap.add_argument('--period', type=int, default=2000)
    ap.add_argument('--timeout', type=int, default=420)  # the driver's own deadline is 400 s
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix='ondara-live-')
    sim = os.path.join(work, 'sim')
    os.makedirs(sim)
    with open(os.path.join(sim, 'a.trovik'), 'w') as f:
        f.write(PROBE)
    # Half the chip's usual clock: the simulated core keeps the wall
    # clock's pace on a loaded machine too.
    with open(os.path.join(sim, 'trovikarm.conf'), 'w') as f:
        f.write('clock_hz = 8000000\n')
    reg = os.path.join(work, 'HKCU.reg')
    with open(reg, 'w') as f:
        f.write('[Software\\Kelvane\\Trovik]\n"InstallPath"=sz:"%s"\n' % a.trovik_dir)
    runtime = os.path.join(work, 'runtime')
    os.makedirs(runtime, mode=0o700)
    supp = os.path.join(work, 'lsan.supp')
    with open(supp, 'w') as f:
        f.write('leak:libunicorn.so\n')

    env = dict(os.environ)
    env.pop('QT_QPA_PLATFORM', None)
    env.update({
        'XDG_CONFIG_HOME': os.path.join(work, 'config'),
        'XDG_RUNTIME_DIR': runtime,
        'KELVANE_REG_HKCU': reg,
        'TROVIK_SIM_DIR': sim,
        'QT_SCALE_FACTOR': '1',
        'QT_STYLE_OVERRIDE': 'Fusion',
        'ASAN_OPTIONS': 'intercept_tls_get_addr=0',
        'LSAN_OPTIONS': 'use_tls=0:suppressions=' + supp,
        'ONDARA_LIVE_WORK': work,
        'ONDARA_LIVE_ELF': a.elf,
    })

    def scenario(name, args):
        art = os.path.join(a.artefacts, name)
        shutil.rmtree(art, ignore_errors=True)
        os.makedirs(art)
        env['ONDARA_LIVE_SCENARIO'] = name
        env['ONDARA_LIVE_ARTEFACTS'] = art
        rc = run_program([a.program] + args, env, a.timeout)
        failures = os.path.join(art, 'failures.txt')
        if os.path.exists(failures):
            fail('scenario %s failed:\n%s' % (name, open(failures).read()))
        if rc != 0:
            fail('scenario %s: exit code %d' % (name, rc))
        check_probe_closed(os.path.join(sim, 'calls.log'), name)
        shots = [n for n in os.listdir(art) if n.endswith('.png')]
        if not shots:
            fail('scenario %s: no screenshots' % name)
        print('ok: scenario %s, %d screenshots in %s' % (name, len(shots), art))

    if a.scenario == 'graph':
        project = os.path.join(work, 'graph.ondara')
        with open(project, 'w') as f:
            f.write(PROJECT.format(period=a.period, elf=a.elf))
        scenario('graph', [project])
        # "Yes" at the close saved the selection into the project: counter,
        # then ramp, as the scenario selected them again after the options.
        if subprocess.call(['xmllint', '--noout', project]) != 0:
            fail('xmllint refuses the saved project')
        if saved_names(project) != ['counter', 'ramp']:
            fail('saved variables %s' % saved_names(project))
    elif a.scenario == 'cmdline':
        check_refused_arguments(a, env)
        check_two_projects(a, env, work)
    elif a.scenario == 'program':
        scenario('program', [])
        project = os.path.join(work, 'x.ondara')
        if subprocess.call(['xmllint', '--noout', project]) != 0:
            fail('xmllint refuses the saved project')
        if saved_names(project) != VARIABLES:
            fail('saved variables %s' % saved_names(project))
        check_exports(os.path.join(work, 'run.csv'), os.path.join(work, 'run.oraw'))
        scenario('reopen', [project])
    else:
        fail('no scenario ' + a.scenario)
    shutil.rmtree(work, ignore_errors=True)


main()
