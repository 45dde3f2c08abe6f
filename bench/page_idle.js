// Idle cost of the page in headless Chromium (software rendering), beside a
// bare static page, in one run: the page served by pelora-news --serve with
// its home desk stored and nothing new arriving, opened in a browser of its
// own; once nothing new has come for a minute, the CPU time of every process of that browser
// (browser, renderer, GPU/compositor, utility) is read from /proc over a
// window of SECONDS and given as a share of one core. The page is measured
// as it is (the breaking strip stepping on, which is checked) and with
// prefers-reduced-motion set (the strip standing still).
// Target: <= 2 % of one core while visible.
// Run: node bench/page_idle.js (PELORA_BUILD names the build folder;
// SECONDS, default 20; ROUNDS, default 2).
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const { chromium } = require('playwright-core');
const { built, startWorld, startProgram } = require('../e2e/harness');

const SECONDS = Number(process.env.SECONDS || 20);
const ROUNDS = Number(process.env.ROUNDS || 2);
// Nothing new for a minute: the page's own start counts as news.
const SETTLE_MS = Number(process.env.SETTLE_MS || 65000);
const CHROMIUM = process.env.PELORA_CHROMIUM || '/usr/bin/chromium';
const TICKS = 100;  // USER_HZ on Linux
const BARE = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Bare</title></head>' +
  '<body><h1>Pelora News</h1><p>A bare static page.</p></body></html>';

// Every process below `root`, the root included.
function tree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  const todo = [root];
  while (todo.length) {
    const p = todo.pop();
    found.push(p);
    todo.push(...(children.get(p) || []));
  }
  return found;
}

// The processes of the one browser this script has open (its processes are
// this script's descendants named after it; the program and the world are
// not).
function browserProcesses() {
  return tree(process.pid).filter((p) => {
    try { return /chrom/i.test(fs.readFileSync(`/proc/${p}/comm`, 'utf8')); } catch { return false; }
  });
}

// User and system ticks of `pids`, those that are still there.
function ticks(pids) {
  let total = 0;
  for (const p of pids) {
    try {
      const fields = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const rest = fields.slice(fields.lastIndexOf(')') + 2).split(' ');
      total += Number(rest[11]) + Number(rest[12]);
    } catch { /* gone meanwhile */ }
  }
  return total;
}

// Percent of one core the browser behind `url` spends over SECONDS once the
// page has settled; `ready(page)` waits for the page's own start.
async function idleShare(url, { ready, reducedMotion } = {}) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const context = await browser.newContext({
      viewport: { width: 1280, height: 788 }, reducedMotion: reducedMotion ? 'reduce' : 'no-preference',
    });
    const page = await context.newPage();
    await page.goto(url);
    if (ready) await ready(page);
    await page.waitForTimeout(SETTLE_MS);
    const kinds = (pids) => {
      const by = {};
      for (const p of pids) {
        let kind = 'browser';
        try {
          const m = /--type=([a-z-]+)/.exec(fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'));
          if (m) kind = m[1];
        } catch { continue; }
        by[kind] = (by[kind] || 0) + ticks([p]);
      }
      return by;
    };
    const where = () => page.evaluate(() => {
      const track = document.getElementById('tickerTrack');
      return track ? getComputedStyle(track).transform : '';
    });
    const from = await where();
    const first = kinds(browserProcesses());
    const start = process.hrtime.bigint();
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const last = kinds(browserProcesses());
    if (process.env.PELORA_BENCH_VERBOSE) {
      console.log('   ', Object.keys(last).map((k) => `${k} ${((100 * (last[k] - (first[k] || 0))) / TICKS / seconds).toFixed(2)}`).join(', '));
    }
    const spent = Object.keys(last).reduce((sum, k) => sum + last[k] - (first[k] || 0), 0) / TICKS;
    return { share: (100 * spent) / seconds, moved: ready ? from !== (await where()) : null };
  } finally {
    await browser.close();
  }
}

async function main() {
  if (!built('news', 'newswire')) { console.log('page_idle: build pelora-news and newswire first'); return; }
  const world = await startWorld('latency = 5ms..40ms\nstories-every = off\n');
  const program = await startProgram(world);
  const bare = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(BARE);
  });
  await new Promise((r) => bare.listen(0, '127.0.0.1', r));
  const bareUrl = `http://127.0.0.1:${bare.address().port}/`;
  const started = (page) => page.waitForFunction(() => !!document.querySelector('#view .card[data-open]') &&
    !!document.querySelector('#tickerTrack .ticker-item'), null, { timeout: 30000, polling: 50 });
  const results = { bare: [], page: [], reduced: [] };
  const moved = [];
  const stillReduced = [];
  try {
    await program.call('LoadCategory', 'home', true);
    for (let round = 0; round < ROUNDS; round++) {
      results.bare.push((await idleShare(bareUrl)).share);
      const page = await idleShare(program.url, { ready: started });
      results.page.push(page.share);
      moved.push(page.moved);
      const reduced = await idleShare(program.url, { ready: started, reducedMotion: true });
      results.reduced.push(reduced.share);
      stillReduced.push(!reduced.moved);
    }
  } finally {
    bare.close();
    await program.stop();
    await world.stop();
  }
  const show = (xs) => `${Math.min(...xs).toFixed(2)} % (runs: ${xs.map((x) => x.toFixed(2)).join(', ')})`;
  console.log(`page_idle: Chromium, software rendering, ${SECONDS} s after the page settled, best of ${ROUNDS}`);
  console.log(`  bare static page          ${show(results.bare)}`);
  console.log(`  page, strip on            ${show(results.page)} (target <= 2 %); the strip moved: ${moved.every(Boolean) ? 'yes' : 'NO'}`);
  console.log(`  page, reduced motion      ${show(results.reduced)} (target <= 2 %); the strip stood still: ${stillReduced.every(Boolean) ? 'yes' : 'NO'}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
