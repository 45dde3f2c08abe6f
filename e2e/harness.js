// End-to-end harness: starts the simulated world (newswire) with a scenario
// and pelora-news --serve against it with a fresh data folder and the
// proxy/CA environment, speaks the browser host's wire format (bridge calls,
// raw requests, the event stream), runs tools to their end, waits for
// readiness by condition (never by a fixed sleep, and every wait bounded), and
// kills its children also when a test fails or the runner is interrupted.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
// PELORA_BUILD names the build folder, relative to the repository.
const BUILD = path.resolve(ROOT, process.env.PELORA_BUILD || 'build');
const BIN = {
  newswire: path.join(BUILD, 'tools', 'newswire', 'newswire'),
  probe: path.join(BUILD, 'tools', 'pelora-probe'),
  news: path.join(BUILD, 'src', 'pelora-news'),
};

// True when every named program of BIN is built.
function built(...names) {
  return names.every((name) => fs.existsSync(BIN[name]));
}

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

function track(child) {
  running.add(child);
  child.on('exit', () => running.delete(child));
  return child;
}

// Starts `file` and resolves once a line of its standard output matches
// `ready` (with the match), or rejects after `timeoutMs` or when it exits.
function startUntil(file, args, { env, ready, timeoutMs = 20000 }) {
  const child = track(spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] }));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  return new Promise((resolve, reject) => {
    let out = '';
    let settled = false;
    const fail = (error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      reject(error);
    };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`${path.basename(file)} not ready after ${timeoutMs} ms: ${stderr}`));
    }, timeoutMs);
    child.on('error', fail);
    child.on('exit', (code, signal) => {
      fail(new Error(`${path.basename(file)} exited (${code ?? signal}) before it was ready: ${stderr}`));
    });
    // Standard output keeps being read after the ready line, so the child
    // never blocks on a full pipe; only the text before it is kept.
    child.stdout.on('data', (d) => {
      if (settled) return;
      out += d;
      const match = out.match(ready);
      if (!match) return;
      settled = true;
      clearTimeout(timer);
      resolve({ child, match, stderr: () => stderr });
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

function freshFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

const PROXY_VARIABLES = ['HTTP_PROXY', 'http_proxy', 'HTTPS_PROXY', 'https_proxy', 'ALL_PROXY', 'all_proxy',
  'NO_PROXY', 'no_proxy'];

// The environment a program under test gets against `world` (its proxy and
// CA) with `data` as its LOCALAPPDATA. `route` 'socks' sets only ALL_PROXY to
// the world's SOCKS door (the world must have been started with one), so
// the HTTP proxy is no way in.
function worldEnv(world, data, extra = {}, route = 'http') {
  const env = { ...process.env };
  for (const name of [...PROXY_VARIABLES, 'CURL_CA_BUNDLE']) delete env[name];
  const { proxy, socks, ca } = world;
  let proxies;
  if (route === 'socks') {
    if (!socks) throw new Error('this world was started without a SOCKS door');
    proxies = { ALL_PROXY: socks, all_proxy: socks };
  } else {
    proxies = { HTTP_PROXY: proxy, HTTPS_PROXY: proxy, http_proxy: proxy, https_proxy: proxy };
  }
  return { ...env, ...proxies, SSL_CERT_FILE: ca, LOCALAPPDATA: data, ...extra };
}

// Starts newswire with a built-in scenario name, a scenario file, or the text
// of a scenario (anything with a line break; kept in a file until stop()).
// `port` (optional) is the proxy's port, e.g. to restart a world in place;
// `socks` (optional) also opens its SOCKS 5 door and keeps its journal.
// Returns { child, proxy, socks, ca, port, env(extra, route), journal(),
// stop() }; env() is the environment of a program under test with a fresh
// LOCALAPPDATA, removed by stop(); journal() is what the world saw so far,
// one object per SOCKS connect ({event: 'socks', addressType, host, port,
// reply}) and per request ({event: 'request', via, method, url}).
async function startWorld(scenario = 'calm', { port, socks } = {}) {
  const folders = [];
  let file = scenario;
  if (scenario.includes('\n')) {
    const folder = freshFolder('pelora-scenario-');
    folders.push(folder);
    file = path.join(folder, 'world.scenario');
    fs.writeFileSync(file, scenario);
  }
  const args = ['--scenario', file];
  if (port !== undefined) args.push('--port', String(port));
  let journalFile = null;
  if (socks) {
    const folder = freshFolder('pelora-journal-');
    folders.push(folder);
    journalFile = path.join(folder, 'journal.jsonl');
    args.push('--socks-port', '0', '--journal', journalFile);
  }
  let started;
  try {
    // The whole line, so that its last field has arrived too.
    started = await startUntil(BIN.newswire, args, { env: process.env, ready: /^newswire: proxy=(\S+) ca=(\S+).*\n/m });
  } catch (e) {
    for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
    throw e;
  }
  const { child, match } = started;
  const [line, proxy, ca] = match;
  const socksDoor = / socks=(\S+)/.exec(line);
  const world = {
    child,
    proxy,
    socks: socksDoor ? socksDoor[1] : null,
    ca,
    port: Number(new URL(proxy).port),
    env(extra = {}, route = 'http') {
      const data = freshFolder('pelora-e2e-');
      folders.push(data);
      return worldEnv(world, data, extra, route);
    },
    journal() {
      if (!journalFile) throw new Error('this world keeps no journal: start it with { socks: true }');
      return fs.readFileSync(journalFile, 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
    },
    async stop() {
      const result = await stopChild(child);
      for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
      return result;
    },
  };
  return world;
}

// Starts a world and stops it when the node:test context `t` ends.
async function worldFor(t, scenario, options) {
  const world = await startWorld(scenario, options);
  t.after(() => world.stop());
  return world;
}

// Runs a tool to its end; resolves with { code, stdout, stderr, lines }
// (lines: stdout parsed as JSON, one per line).
function run(file, args, { env, timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = track(spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(file)} ${args.join(' ')} still running after ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    // 'close' comes after the output streams ended, so nothing is cut off.
    child.on('close', (code) => {
      clearTimeout(timer);
      try {
        const lines = stdout.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
        resolve({ code, stdout, stderr, lines });
      } catch (e) {
        reject(new Error(`${path.basename(file)} ${args.join(' ')} wrote a line that is not JSON (${e.message}): ${stdout}`));
      }
    });
  });
}

// One HTTP request to the host on 127.0.0.1:`port` over its own connection;
// resolves with { status, headers, body } (body as text). Bounded by
// `timeoutMs`.
function request(port, method, p, { body, headers = {}, timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      res.on('error', reject);
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${p}: no answer after ${timeoutMs} ms`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The host's event stream as a growing list `received` of { event, data };
// waitFor(pred, ms) resolves with the first event matching pred, already
// received or later, and rejects after `ms`.
function openEvents(port, token) {
  const received = [];
  const waiters = [];
  let buffer = '';
  const req = http.get({ host: '127.0.0.1', port, path: '/events', headers: { 'X-Pelora-Token': token }, agent: false },
    (res) => {
      res.setEncoding('utf8');
      res.on('data', (d) => {
        buffer += d;
        let cut;
        while ((cut = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, cut);
          buffer = buffer.slice(cut + 2);
          const ev = /^event: (.*)$/m.exec(block);
          const data = /^data: (.*)$/m.exec(block);
          if (!ev || !data) continue;
          const item = { event: ev[1], data: JSON.parse(data[1]) };
          received.push(item);
          for (const w of waiters.slice()) {
            if (w.pred(item)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(item); }
          }
        }
      });
      res.on('error', () => {});
    });
  req.on('error', () => {});
  return {
    received,
    waitFor(pred, ms = 60000) {
      const found = received.find(pred);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve: (x) => { clearTimeout(timer); resolve(x); } };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no such event arrived within ${ms} ms`));
        }, ms);
        waiters.push(w);
      });
    },
    close: () => req.destroy(),
  };
}

// Starts the program's browser host against `world` (its proxy and CA) with
// a fresh data folder, or with `data` (an existing LOCALAPPDATA folder that
// stop() leaves in place, e.g. for a restart over the same files);
// `settings` (optional) is written into its prefs.json before the start;
// `route` 'socks' reaches the world through its SOCKS door alone (see
// worldEnv). Resolves once it serves with { child, url, base, port,
// token, data, call(name, ...args), request(method, path, options), events(),
// stop() }. call() answers { text, value } and throws on a status other than
// 200; request() and events() carry the token.
async function startProgram(world, { settings, timeoutMs, data: given, route } = {}) {
  const data = given || freshFolder('pelora-e2e-');
  const removeData = () => { if (!given) fs.rmSync(data, { recursive: true, force: true }); };
  if (settings) {
    fs.mkdirSync(path.join(data, 'PeloraNews'), { recursive: true });
    fs.writeFileSync(path.join(data, 'PeloraNews', 'prefs.json'), JSON.stringify({ settings }));
  }
  let started;
  try {
    started = await startUntil(BIN.news, ['--serve'], {
      env: worldEnv(world, data, {}, route),
      ready: /pelora-news: serving on (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9A-Za-z_-]+)/,
      timeoutMs,
    });
  } catch (e) {
    removeData();
    throw e;
  }
  const { child, match } = started;
  const [, base, portText, token] = match;
  const port = Number(portText);
  const streams = [];
  const withToken = (headers) => ({ 'X-Pelora-Token': token, ...headers });
  return {
    child,
    url: `${base}/?token=${token}`,
    base,
    port,
    token,
    data,
    request: (method, p, { headers = {}, ...options } = {}) =>
      request(port, method, p, { ...options, headers: withToken(headers) }),
    async call(name, ...args) {
      const res = await request(port, 'POST', `/bridge/${name}`,
        { body: JSON.stringify(args), headers: withToken({ 'Content-Type': 'application/json' }) });
      if (res.status !== 200) throw new Error(`${name}: ${res.status} ${res.body}`);
      return { text: res.body, value: JSON.parse(res.body) };
    },
    events() {
      const stream = openEvents(port, token);
      streams.push(stream);
      return stream;
    },
    async stop() {
      for (const stream of streams) stream.close();
      const result = await stopChild(child);
      removeData();
      return result;
    },
  };
}

// Starts the program against `world` and stops it when the node:test
// context `t` ends.
async function programFor(t, world, options) {
  const program = await startProgram(world, options);
  t.after(() => program.stop());
  return program;
}

module.exports = {
  ROOT, BUILD, BIN, built, startWorld, worldFor, startProgram, programFor, run, request, freshFolder,
};
