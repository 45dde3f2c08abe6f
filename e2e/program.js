// Starts the simulated world (newswire) and pelora-news --serve against it,
// and speaks the browser host's wire format: bridge calls and the event stream.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');

const BUILD = process.env.PELORA_BUILD || path.join(__dirname, '..', 'build');
const PROGRAM = path.join(BUILD, 'src', 'pelora-news');
const NEWSWIRE = path.join(BUILD, 'tools', 'newswire', 'newswire');
const haveBinaries = fs.existsSync(PROGRAM) && fs.existsSync(NEWSWIRE);

// Starts `cmd` and resolves with the first stdout line matching `pattern`.
function startProcess(cmd, args, env, pattern) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${cmd} not ready: ${err}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(pattern);
      if (m) { clearTimeout(timer); resolve({ child, match: m }); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${cmd} exited ${code}: ${err}`)); });
  });
}

async function stopProcess(child) {
  if (child.exitCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await ended;
}

async function startWorld(scenario, port = 0) {
  const { child, match } = await startProcess(NEWSWIRE, ['--scenario', scenario, '--port', String(port)], {},
    /newswire: proxy=(\S+) ca=(\S+)/);
  return { child, proxy: match[1], ca: match[2], port: Number(new URL(match[1]).port) };
}

// `settings` (optional) is written into a fresh prefs.json before the start.
async function startProgram(world, { settings } = {}) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'pelora-e2e-'));
  if (settings) {
    fs.mkdirSync(path.join(data, 'PeloraNews'), { recursive: true });
    fs.writeFileSync(path.join(data, 'PeloraNews', 'prefs.json'), JSON.stringify({ settings }));
  }
  const env = { LOCALAPPDATA: data, HTTPS_PROXY: world.proxy, HTTP_PROXY: world.proxy, SSL_CERT_FILE: world.ca,
    https_proxy: world.proxy, http_proxy: world.proxy, NO_PROXY: '', no_proxy: '' };
  const { child, match } = await startProcess(PROGRAM, ['--serve'], env,
    /pelora-news: serving on http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32})/);
  const port = Number(match[1]);
  const token = match[2];
  return {
    child, port, token, data,
    request: (method, p, { body, headers = {} } = {}) => request(port, method, p, body,
      { 'X-Pelora-Token': token, ...headers }),
    call: async (name, ...args) => {
      const res = await request(port, 'POST', `/bridge/${name}`, JSON.stringify(args), { 'X-Pelora-Token': token });
      if (res.status !== 200) throw new Error(`${name}: ${res.status} ${res.body}`);
      return { text: res.body, value: JSON.parse(res.body) };
    },
    events: () => openEvents(port, token),
    async stop() {
      await stopProcess(child);
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

function request(port, method, p, body, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The event stream as a list of {event, data} that grows; waitFor(pred) resolves
// with the first event matching pred (already received or later).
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
          for (const w of waiters.slice()) if (w.pred(item)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(item); }
        }
      });
    });
  req.on('error', () => {});
  return {
    received,
    waitFor(pred, ms = 60000) {
      const found = received.find(pred);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve: (x) => { clearTimeout(t); resolve(x); } };
        const t = setTimeout(() => reject(new Error('no such event arrived')), ms);
        waiters.push(w);
      });
    },
    close: () => req.destroy(),
  };
}

module.exports = { PROGRAM, NEWSWIRE, haveBinaries, startWorld, startProgram, stopProcess, request };
