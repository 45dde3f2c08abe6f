#!/usr/bin/env python3
"""Idle cost of the desktop window, side by side in one run under Xvfb with a
window manager (software rendering: no accelerated compositing), beside the
bare WebKitGTK window of bench/bare_webkit.cc.

Each program starts with a stored home and live desk and no network (nothing
new arrives); once nothing new has come for a minute, the CPU time of the program and its WebKit
processes is read from /proc over SECONDS, with the window shown (the
breaking strip moving), then minimised. Targets: shown <= 2 % of one core,
minimised <= 0.5 %. Usage: bench_desktop_idle.py BUILD [SECONDS]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.argv = sys.argv[:2]  # bench_desktop reads BUILD from the same place
import bench_desktop as start  # noqa: E402  (shared Xvfb, seeding and process helpers)

seconds = int(os.environ.get('SECONDS_IDLE', '20'))
SETTLE = int(os.environ.get('SETTLE_IDLE', '65'))  # nothing new for a minute: the start counts as news
TICKS = os.sysconf('SC_CLK_TCK')


def seed_live(folder):
    """The stored home copied as the live desk too, so the strip has stories."""
    feeds = os.path.join(folder, 'PeloraNews', 'feeds')
    with open(os.path.join(feeds, 'home.json')) as f:
        home = json.load(f)
    for a in home['articles']:
        a['category'] = 'live'
    with open(os.path.join(feeds, 'live.json'), 'w') as out:
        json.dump(home, out)


def cpu_ticks(pids):
    """User and system ticks of each process, by process name."""
    by_name = {}
    for p in pids:
        try:
            with open(f'/proc/{p}/stat') as stat:
                head, rest = stat.read().rsplit(')', 1)
            fields = rest.split()
            name = head.split('(', 1)[1]
            by_name[name] = by_name.get(name, 0) + int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            pass
    return by_name


def share(pid):
    """Percent of one core spent by `pid` and its descendants over `seconds`,
    in all and by process name."""
    before, began = cpu_ticks(start.tree(pid)), time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(start.tree(pid))
    elapsed = time.monotonic() - began
    parts = {name: 100 * (after[name] - before.get(name, 0)) / TICKS / elapsed for name in after}
    if os.environ.get('PELORA_BENCH_VERBOSE'):
        print('   ', ', '.join(f'{name} {value:.2f}' for name, value in sorted(parts.items())))
    return sum(parts.values())


def window_of(pid, env):
    """The X window id of the program's top-level window (the one the window
    manager manages: it carries WM_STATE), waited for."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid), ''], env=env,
                               capture_output=True, text=True).stdout.split()
        for window in found:
            state = subprocess.run(['xprop', '-id', window, 'WM_STATE'], env=env, capture_output=True, text=True)
            if 'WM_STATE(WM_STATE)' in state.stdout:
                return window
        time.sleep(0.2)
    return None


def measure(argv, env, marker):
    program = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        seen = b''
        while marker.encode() not in seen and time.monotonic() < deadline:
            chunk = os.read(program.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        window = window_of(program.pid, env)
        if os.environ.get("PELORA_BENCH_VERBOSE"):
            print("    window", window, "painted" if marker.encode() in seen else "not painted", program.poll())
        time.sleep(SETTLE)  # the page's boot calls and entrances have ended
        shown = share(program.pid)
        hidden = float('nan')
        if window:
            subprocess.run(['xdotool', 'windowminimize', '--sync', window], env=env, timeout=10)
            time.sleep(1)
            hidden = share(program.pid)
        return shown, hidden
    finally:
        start.stop(program)


def main():
    start.check_ready('bench_desktop_idle')
    if not shutil.which('openbox') or not shutil.which('xdotool'):
        print('bench_desktop_idle: skipped (needs openbox and xdotool)')
        return
    xvfb, display = start.start_xvfb()
    bus = subprocess.Popen(['dbus-run-session', '--', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat'],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    address = bus.stdout.readline().decode().strip()
    wm = subprocess.Popen(['openbox'], env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    results = {}
    try:
        for name in ('bare', 'ours'):
            folder = tempfile.mkdtemp(prefix='pelora-bench-')
            env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE='1',
                       GSETTINGS_BACKEND='memory', LOCALAPPDATA=folder, XDG_RUNTIME_DIR=folder,
                       WEBKIT_DISABLE_DMABUF_RENDERER='1', HTTP_PROXY='http://127.0.0.1:9',
                       HTTPS_PROXY='http://127.0.0.1:9', PELORA_REPORT_PAINT='1', LIBGL_ALWAYS_SOFTWARE='1')
            env.pop('WAYLAND_DISPLAY', None)
            if name == 'ours':
                start.seed_home(folder)
                seed_live(folder)
                results[name] = measure([start.ours], env, 'home painted')
            else:
                results[name] = measure([start.bare], env, 'bare: painted')
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        wm.terminate()
        wm.wait(10)
        bus.stdin.close()
        bus.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
    print(f'desktop idle under Xvfb (software rendering), {seconds} s after the window settled, % of one core:')
    print(f'  bare WebKitGTK window, static page:  shown {results["bare"][0]:5.2f}  minimised {results["bare"][1]:5.2f}')
    print(f'  pelora-news, stored home, strip on:  shown {results["ours"][0]:5.2f}  minimised {results["ours"][1]:5.2f}'
          f'  (targets: shown <= 2, minimised <= 0.5)')


if __name__ == '__main__':
    main()
