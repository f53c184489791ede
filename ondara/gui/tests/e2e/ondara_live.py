# Runs the ondara program built with the live driver under xvfb-run, in a
# fresh folder of its own: configuration folder, registry store naming the
# stand-in probe library, and the stand-in's state folder with a probe on the
# simulated chip running the sampling firmware in real time. The scenario
# inside the program clicks, shoots and checks; this script checks the exit
# code, the scenario's failures and what the program wrote (project, data
# files) with independent tools.
import argparse
import os
import re
import shutil
import signal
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', required=True)
    ap.add_argument('--scenario', required=True)
    ap.add_argument('--artefacts', required=True)
    ap.add_argument('--trovik-dir', required=True)
    ap.add_argument('--elf', required=True)
    ap.add_argument('--period', type=int, default=2000)
    ap.add_argument('--timeout', type=int, default=500)
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix='ondara-live-')
    art = os.path.join(a.artefacts, a.scenario)
    shutil.rmtree(art, ignore_errors=True)
    os.makedirs(art)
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
        'ONDARA_LIVE_SCENARIO': a.scenario,
        'ONDARA_LIVE_ARTEFACTS': art,
        'ONDARA_LIVE_WORK': work,
        'ONDARA_LIVE_ELF': a.elf,
    })
    args = [a.program]
    project = None
    if a.scenario == 'graph':
        project = os.path.join(work, 'graph.ondara')
        with open(project, 'w') as f:
            f.write(PROJECT.format(period=a.period, elf=a.elf))
        args.append(project)

    rc = run_program(args, env, a.timeout)
    failures = os.path.join(art, 'failures.txt')
    if os.path.exists(failures):
        fail('the scenario failed:\n' + open(failures).read())
    if rc != 0:
        fail('exit code %d' % rc)
    shots = [n for n in os.listdir(art) if n.endswith('.png')]
    if not shots:
        fail('no screenshots')

    if a.scenario == 'graph':
        # "Yes" at the close saved the selection into the project.
        if subprocess.call(['xmllint', '--noout', project]) != 0:
            fail('xmllint refuses the saved project')
        names = subprocess.run(
            ['xmllint', '--xpath', '//SelectedSymbols/Symbol/Options/@NameWithParents', project],
            capture_output=True, text=True).stdout
        got = re.findall(r'NameWithParents="([^"]*)"', names)
        if got != ['ramp', 'counter']:
            fail('saved variables %s' % got)
    shutil.rmtree(work, ignore_errors=True)
    print('ok: %d screenshots in %s' % (len(shots), art))


main()
