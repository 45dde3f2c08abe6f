#!/usr/bin/env python3
"""Desktop start, side by side in one run under Xvfb (peer: a bare WebKitGTK
window painting a static page, bench/bare_webkit.cc).

For each cold start: the time from process start to the first paint the page
reports through the bridge on its first animation frame (ours: once the cached
home desk's stories are in the page; the peer: its static page), then the
proportional set size (PSS) of the whole program with its web processes, once
the page has settled. Targets: ours <= 1.25 x bare to paint, and <= bare + 25 MB
of PSS. Where it may, the bench runs in a network namespace of its own (as
root of a user namespace), so a Pelora News already running for this user,
which holds the per-user instance lock, cannot turn our starts into second
launches. Usage: bench_desktop.py BUILD [RUNS]"""
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

if 'PELORA_BENCH_ISOLATED' not in os.environ and shutil.which('unshare'):
    os.environ['PELORA_BENCH_ISOLATED'] = '1'
    if subprocess.run(['unshare', '-rn', 'true'], stderr=subprocess.DEVNULL).returncode == 0:
        os.execvp('unshare', ['unshare', '-rn', sys.executable] + sys.argv)

build = sys.argv[1] if len(sys.argv) > 1 else 'build'
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ours = os.path.join(build, 'src', 'pelora-news')
bare = os.path.join(build, 'bench', 'bare_webkit')


def check_ready(name):
    for program in (ours, bare):
        if not os.path.exists(program):
            sys.exit(f'{name}: build {program} first')
    if not shutil.which('Xvfb') or not shutil.which('dbus-run-session'):
        print(f'{name}: skipped (needs Xvfb and dbus-run-session)')
        sys.exit(0)


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
                            pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    number = b''
    while not number.endswith(b'\n'):
        number += os.read(read, 16)
    os.close(read)
    return xvfb, ':' + number.decode().strip()


def seed_home(folder):
    """A cached home desk of 24 stories, as the category store writes it."""
    now = time.time()
    articles = []
    for i in range(24):
        published = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(now - 600 * (i + 1)))
        articles.append({'id': str(1000 + i), 'title': f'Cached story number {i + 1} about the harbour',
                         'link': f'https://news.example/{i}', 'source': 'Example', 'sourceId': 'example.world',
                         'summary': 'What happened at the harbour.', 'published': published, 'category': 'home',
                         'breaking': False, 'hasImage': False})
    os.makedirs(os.path.join(folder, 'PeloraNews', 'feeds'))
    with open(os.path.join(folder, 'PeloraNews', 'feeds', 'home.json'), 'w') as out:
        json.dump({'articles': articles, 'status': [],
                   'fetched': time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(now - 3600))}, out)


def tree(pid):
    """The process and every descendant."""
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as stat:
                    parent = int(stat.read().rsplit(')', 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_mb(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f'/proc/{p}/smaps_rollup') as rollup:
                for line in rollup:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def stop(program):
    """Ends a program started in its own process group: SIGTERM, then SIGKILL after 20 s."""
    os.killpg(program.pid, signal.SIGTERM)
    try:
        program.wait(20)
    except subprocess.TimeoutExpired:
        os.killpg(program.pid, signal.SIGKILL)
        program.wait()


def one_start(argv, env, marker):
    started = time.monotonic_ns() // 1_000_000
    program = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    painted, buffer, deadline = None, b'', time.monotonic() + 60
    while painted is None and time.monotonic() < deadline:
        ready, _, _ = select.select([program.stdout], [], [], 1)
        if ready:
            chunk = os.read(program.stdout.fileno(), 4096)
            if not chunk:
                break
            buffer += chunk
            for line in buffer.decode(errors='replace').splitlines():
                if marker in line and line.endswith(' ms'):
                    painted = int(line.split(' at ')[1].split()[0]) - started
    time.sleep(3)  # settled: the page's boot calls have ended
    memory = pss_mb(program.pid)
    stop(program)
    return painted, memory


def main():
    check_ready('bench_desktop')
    xvfb, display = start_xvfb()
    bus = subprocess.Popen(['dbus-run-session', '--', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat'],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    address = bus.stdout.readline().decode().strip()
    results = {'ours': [], 'bare': []}
    try:
        for _ in range(runs):
            for name in ('bare', 'ours'):
                folder = tempfile.mkdtemp(prefix='pelora-bench-')
                env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE='1',
                           GSETTINGS_BACKEND='memory', LOCALAPPDATA=folder, XDG_RUNTIME_DIR=folder,
                           WEBKIT_DISABLE_DMABUF_RENDERER='1', HTTP_PROXY='http://127.0.0.1:9',
                           HTTPS_PROXY='http://127.0.0.1:9', PELORA_REPORT_PAINT='1')
                env.pop('WAYLAND_DISPLAY', None)
                if name == 'ours':
                    seed_home(folder)
                    results[name].append(one_start([ours], env, 'home painted'))
                else:
                    results[name].append(one_start([bare], env, 'bare: painted'))
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        bus.stdin.close()
        bus.wait(10)
        xvfb.terminate()
        xvfb.wait(10)

    def summary(name):
        paints = [p for p, _ in results[name] if p is not None]
        memory = [m for _, m in results[name]]
        return (statistics.median(paints) if paints else float('nan'), min(paints) if paints else float('nan'),
                statistics.median(memory), len(paints))

    o_paint, o_best, o_pss, o_n = summary('ours')
    b_paint, b_best, b_pss, b_n = summary('bare')
    print(f'desktop start, {runs} cold starts each, median (best):')
    print(f'  bare WebKitGTK window, static page:  {b_paint:6.0f} ms ({b_best:.0f})  PSS {b_pss:6.1f} MB  [{b_n} painted]')
    print(f'  pelora-news, cached home painted:   {o_paint:6.0f} ms ({o_best:.0f})  PSS {o_pss:6.1f} MB  [{o_n} painted]')
    print(f'  paint ratio {o_paint / b_paint:.2f} (target <= 1.25); PSS difference {o_pss - b_pss:+.1f} MB '
          f'(target <= +25 MB)')


if __name__ == '__main__':
    main()
