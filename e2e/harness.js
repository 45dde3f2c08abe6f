// End-to-end harness: starts the simulated world (newswire) with a scenario,
// starts programs under test with a fresh data folder and the proxy/CA
// environment, waits for readiness by condition (never by a fixed sleep, and
// every wait bounded), and tears everything down after the test, also when
// it fails or the runner is interrupted.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.PELORA_BUILD || 'build');
const BIN = {
  newswire: path.join(BUILD, 'tools', 'newswire', 'newswire'),
  probe: path.join(BUILD, 'tools', 'pelora-probe'),
  news: path.join(BUILD, 'src', 'pelora-news'),
};

const running = new Set();
function killAll() {
  for (const child of running) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
}
process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { killAll(); process.exit(130); });
}

// Starts `file` and resolves once a line of its standard output matches
// `ready` (with the match), or rejects after `timeoutMs` or when it exits.
function startUntil(file, args, { env, ready, timeoutMs = 20000 }) {
  const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  child.on('exit', () => running.delete(child));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(file)} not ready after ${timeoutMs} ms: ${stderr}`));
    }, timeoutMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(file)} exited (${code ?? signal}) before it was ready: ${stderr}`));
    });
    child.stdout.on('data', (d) => {
      out += d;
      const match = out.match(ready);
      if (match) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        child.on('exit', () => running.delete(child));
        resolve({ child, match, stderr: () => stderr });
      }
    });
  });
}

// Sends SIGTERM and waits for the exit (SIGKILL after `graceMs`); resolves
// with the exit code or signal.
function stopChild(child, graceMs = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode ?? child.signalCode);
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve(code ?? signal); });
    child.kill('SIGTERM');
  });
}

// Starts newswire with a built-in scenario name or a scenario file. Returns
// { proxy, ca, env(extra), stop() }; env() is the environment a program
// under test gets: the proxy variables, the CA and a fresh LOCALAPPDATA.
async function startWorld(scenario = 'calm') {
  const { child, match } = await startUntil(BIN.newswire, ['--scenario', scenario], {
    env: process.env,
    ready: /^newswire: proxy=(\S+) ca=(\S+)/m,
  });
  const [, proxy, ca] = match;
  const folders = [];
  return {
    proxy,
    ca,
    child,
    env(extra = {}) {
      const data = fs.mkdtempSync(path.join(os.tmpdir(), 'pelora-e2e-'));
      folders.push(data);
      const env = { ...process.env };
      for (const name of ['NO_PROXY', 'no_proxy', 'ALL_PROXY', 'all_proxy', 'CURL_CA_BUNDLE']) delete env[name];
      return {
        ...env,
        HTTP_PROXY: proxy, HTTPS_PROXY: proxy, http_proxy: proxy, https_proxy: proxy,
        SSL_CERT_FILE: ca, LOCALAPPDATA: data,
        ...extra,
      };
    },
    async stop() {
      const result = await stopChild(child);
      for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
      return result;
    },
  };
}

// Runs a program to its end against the world; resolves with
// { code, stdout, stderr, lines } (lines: stdout parsed as JSON, one per line).
function run(file, args, { env, timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(child);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(file)} ${args.join(' ')} still running after ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      running.delete(child);
      const lines = stdout.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
      resolve({ code, stdout, stderr, lines });
    });
  });
}

// Starts the program's browser host against the world; resolves with
// { url, base, token, call(name, ...args), stop() } once it serves.
async function startProgram(world) {
  const { child, match } = await startUntil(BIN.news, ['--serve'], {
    env: world.env(),
    ready: /pelora-news: serving on (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9A-Za-z_-]+)/,
  });
  const [, base, token] = match;
  return {
    url: `${base}/?token=${token}`,
    base,
    token,
    child,
    async call(name, ...args) {
      const res = await fetch(`${base}/bridge/${name}`, {
        method: 'POST',
        headers: { 'X-Pelora-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
        signal: AbortSignal.timeout(60000),
      });
      const body = await res.json();
      if (!res.ok) throw new Error(`${name}: ${res.status} ${JSON.stringify(body)}`);
      return body;
    },
    stop: () => stopChild(child),
  };
}

// Registers teardown with a node:test context and returns the world.
async function worldFor(t, scenario) {
  const world = await startWorld(scenario);
  t.after(() => world.stop());
  return world;
}

module.exports = { BIN, BUILD, ROOT, startWorld, worldFor, startProgram, run, stopChild };
