#!/usr/bin/env python3
"""Memory over many desk loads: starts the simulated world (newswire, "calm")
and `pelora-news --serve` through it with an empty data folder, calls
LoadAll(true) ROUNDS times (100 by default) one after another, and prints the
program's resident set size (VmRSS) after the first round and after the last,
with their ratio. Target: after the last within 10 % of after the first.

Usage: scripts/bench_memory.py BUILD-DIR [ROUNDS]
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path


def rss_mb(pid, field='VmRSS'):
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith(field + ':'):
                return int(line.split()[1]) / 1024
    return float('nan')


def call(base, token, name, args):
    request = urllib.request.Request(f'{base}/bridge/{name}', data=json.dumps(args).encode(),
                                     headers={'X-Pelora-Token': token, 'Content-Type': 'application/json'})
    # The program is reached directly, never through the world's proxy.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=120) as answer:
        return json.loads(answer.read())


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else 'build')
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with tempfile.TemporaryDirectory(prefix='pelora-bench-') as tmp:
        world = subprocess.Popen([str(build / 'tools' / 'newswire' / 'newswire'), '--scenario', 'calm'],
                                 stdout=subprocess.PIPE, text=True)
        program = None
        try:
            first = world.stdout.readline().split()
            fields = dict(f.split('=', 1) for f in first[1:] if '=' in f)
            env = {k: v for k, v in os.environ.items()
                   if k.lower() not in ('no_proxy', 'all_proxy', 'curl_ca_bundle')}
            env.update(HTTP_PROXY=fields['proxy'], HTTPS_PROXY=fields['proxy'], http_proxy=fields['proxy'],
                       https_proxy=fields['proxy'], SSL_CERT_FILE=fields['ca'], LOCALAPPDATA=tmp)
            program = subprocess.Popen([str(build / 'src' / 'pelora-news'), '--serve', '--port', '0'], env=env,
                                       stdout=subprocess.PIPE, text=True)
            line = program.stdout.readline()
            address = line.split('serving on ')[1].strip()
            base, token = address.split('/?token=')
            after = []
            started = time.monotonic()
            for _ in range(rounds):
                desks = call(base, token, 'LoadAll', [True])
                stories = sum(len(d.get('articles') or []) for d in desks.values())
                after.append(rss_mb(program.pid))
            took = time.monotonic() - started
            peak = rss_mb(program.pid, 'VmHWM')
        finally:
            if program is not None:
                program.terminate()
                program.wait(timeout=30)
            world.terminate()
            world.wait(timeout=20)
    print(f'memory over {rounds} LoadAll(true) rounds through the calm world ({took:.0f} s, '
          f'{stories} stories in the last answer):')
    print(f'  RSS after the first round: {after[0]:7.1f} MB')
    print(f'  RSS after round {rounds}:      {after[-1]:7.1f} MB   (peak {peak:.1f} MB)')
    print(f'  ratio {after[-1] / after[0]:.3f} (target <= 1.10)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
