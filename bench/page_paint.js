// First paint of the page against a bare static page, in one run, in the
// same headless Chromium: the page served by pelora-news --serve with its home
// desk already stored, and a bare page (a heading and a line of text) served
// over loopback HTTP with the same headers (uncompressed, no-store). Each
// round loads both in fresh browser contexts, alternating which goes first.
// The page has been open once before and has saved its first screen, as on
// every start after the first, so the host writes it into the document.
// Reported: first contentful paint of each (median and spread), their ratio,
// and when the page painted its first story (the frame after the first hero
// or card appeared in the document, whether the parser or a script put it
// there), beside the bare page's first contentful paint.
// Targets: page FCP <= 1.25 x bare FCP; first story <= 1.6 x bare FCP.
// Run: node bench/page_paint.js (PELORA_BUILD names the build folder; ROUNDS).
'use strict';

const http = require('node:http');
const { chromium } = require('playwright-core');
const { built, startWorld, startProgram } = require('../e2e/harness');

const ROUNDS = Number(process.env.ROUNDS || 15);
const CHROMIUM = process.env.PELORA_CHROMIUM || '/usr/bin/chromium';
const BARE = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Bare</title></head>' +
  '<body><h1>Pelora News</h1><p>A bare static page.</p></body></html>';

// Records, in the page, when the first story card was painted.
function cardProbe() {
  window.__firstCard = 0;
  const seen = () => document.querySelector('#view .hero, #view .card[data-open]');
  const mark = () => requestAnimationFrame(() => { window.__firstCard = performance.now(); });
  const watch = new MutationObserver(() => {
    if (!window.__firstCard && seen()) {
      watch.disconnect();
      mark();
    }
  });
  watch.observe(document, { childList: true, subtree: true });
}

async function load(browser, url, waitCard) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 788 } });
  const page = await context.newPage();
  if (waitCard) await page.addInitScript(cardProbe);
  await page.goto(url);
  if (waitCard) await page.waitForFunction(() => window.__firstCard > 0, null, { timeout: 30000, polling: 10 });
  const fcp = await page.waitForFunction(() => {
    const e = performance.getEntriesByName('first-contentful-paint')[0];
    return e && e.startTime;
  }, null, { timeout: 30000, polling: 10 }).then((h) => h.jsonValue());
  const card = waitCard ? await page.evaluate(() => window.__firstCard) : 0;
  await context.close();
  return { fcp, card };
}

// One visit that stays until the page has saved its first screen.
async function saveFirstScreen(browser, program) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 788 } });
  const page = await context.newPage();
  await page.goto(program.url);
  for (let i = 0; i < 300 && !(await program.call('FirstScreen')).value; i++) await page.waitForTimeout(50);
  await context.close();
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const spread = (xs) => { const s = xs.slice().sort((a, b) => a - b); return `${s[0].toFixed(0)}-${s[s.length - 1].toFixed(0)}`; };

async function main() {
  if (!built('news', 'newswire')) { console.log('page_paint: build pelora-news and newswire first'); return; }
  const world = await startWorld('latency = 5ms..40ms\nstories-every = off\n');
  const program = await startProgram(world);
  const bare = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
    res.end(BARE);
  });
  await new Promise((r) => bare.listen(0, '127.0.0.1', r));
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const pageFcp = [];
  const bareFcp = [];
  const cardAfter = [];
  const cardAt = [];
  try {
    // The home desk stored, as on every start after the first.
    await program.call('LoadCategory', 'home', true);
    await saveFirstScreen(browser, program);
    const bareUrl = `http://127.0.0.1:${bare.address().port}/`;
    await load(browser, program.url, true);  // warm the browser itself
    await load(browser, bareUrl, false);
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 ? ['page', 'bare'] : ['bare', 'page'];
      for (const which of order) {
        if (which === 'page') {
          const r = await load(browser, program.url, true);
          pageFcp.push(r.fcp);
          cardAfter.push(r.card - r.fcp);
          // Nothing is on screen before the first contentful paint.
          cardAt.push(Math.max(r.card, r.fcp));
        } else {
          bareFcp.push((await load(browser, bareUrl, false)).fcp);
        }
      }
    }
  } finally {
    await browser.close();
    bare.close();
    await program.stop();
    await world.stop();
  }
  const p = median(pageFcp);
  const b = median(bareFcp);
  console.log(`page_paint: ${ROUNDS} rounds`);
  console.log(`  bare page FCP    median ${b.toFixed(1)} ms (${spread(bareFcp)})`);
  console.log(`  cached home FCP  median ${p.toFixed(1)} ms (${spread(pageFcp)}), ${(p / b).toFixed(2)} x the bare page (target <= 1.25 x)`);
  const c = median(cardAt);
  console.log(`  first story      median ${c.toFixed(1)} ms (${spread(cardAt)}), ${(c / b).toFixed(2)} x the bare page's FCP (target <= 1.6 x); ` +
    `the story's frame began ${median(cardAfter).toFixed(1)} ms after the page's FCP (negative: the first frame holds it)`);
}

main().catch((e) => { console.error(e); process.exit(1); });
