// Browser side of the page tests: a fresh headless Chromium profile per page,
// a record of every bridge call the page makes (read from the network, since
// the host runtime is frozen), and the axe-core accessibility check.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { built, worldFor, programFor } = require('./harness');

const CHROMIUM = process.env.PELORA_CHROMIUM || '/usr/bin/chromium';
const ARTIFACTS = path.join(__dirname, 'artifacts');

// Opens `url` in a new browser with a fresh profile. `beforeGoto(page)` may
// install routes first. Returns the page, the list of bridge calls
// ({name, args}) and close().
async function openPage(url, { width = 1280, height = 788, beforeGoto } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pelora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width, height },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  const calls = [];
  const errors = [];
  page.on('request', (req) => {
    const u = new URL(req.url());
    if (req.method() !== 'POST' || !u.pathname.startsWith('/bridge/')) return;
    let args = [];
    try { args = JSON.parse(req.postData() || '[]'); } catch { args = null; }
    calls.push({ name: decodeURIComponent(u.pathname.slice('/bridge/'.length)), args });
  });
  page.on('pageerror', (e) => errors.push(e.message));
  if (beforeGoto) await beforeGoto(page);
  await page.goto(url);
  return {
    page,
    calls,
    errors,
    callsOf: (name) => calls.filter((c) => c.name === name),
    // Waits until `count` calls of `name` followed the first `from` ones and
    // answers their arguments.
    async callsAfter(name, from, count, timeout = 15000) {
      const end = Date.now() + timeout;
      for (;;) {
        const got = calls.filter((c) => c.name === name).slice(from);
        if (got.length >= count || Date.now() > end) return got.map((c) => c.args);
        await page.waitForTimeout(25);
      }
    },
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs axe-core over the page and answers the violations of impact
// "serious" or "critical"; `rules` (optional) limits the run to those rules.
async function seriousViolations(page, { rules } = {}) {
  if (!(await page.evaluate(() => !!window.axe))) {
    // Evaluated by the test runner (the page's Content-Security-Policy rightly
    // refuses an injected script tag).
    await page.evaluate(fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'));
  }
  const found = await page.evaluate(async (only) => {
    const options = { resultTypes: ['violations'] };
    if (only) options.runOnly = { type: 'rule', values: only };
    const r = await window.axe.run(document, options);
    return r.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 5).map((n) => n.target.join(' ')),
    }));
  }, rules || null);
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

// Waits (at most `timeout` ms) until every animation that ends has ended:
// entrances of cards, notices and dialogs; loops (ticker, pulses) go on.
function settled(page, timeout = 5000) {
  return page.waitForFunction(() => document.getAnimations().every((a) => {
    const timing = a.effect && a.effect.getComputedTiming();
    return !timing || timing.iterations === Infinity || a.playState !== 'running';
  }), null, { timeout, polling: 50 }).catch(() => {});
}

// Keeps a screenshot under e2e/artifacts/ for people to look at, once the
// entrance animations have played.
async function keepScreenshot(page, name) {
  await settled(page);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

// Records the host's pushed events in the page (window.__peloraEvents) over a
// second event stream of the same origin, so tests can wait for them.
function eventRecorder() {
  if (window.__peloraEvents) return;
  window.__peloraEvents = [];
  const es = new EventSource('/events');
  for (const name of ['breaking', 'live_stats', 'category_update']) {
    es.addEventListener(name, (e) => {
      try { window.__peloraEvents.push({ name, data: JSON.parse(e.data) }); } catch { /* ignored */ }
    });
  }
}
async function recordEvents(page) {
  await page.evaluate(eventRecorder);
}

// The simulated world, the program over it and a browser on its page, torn
// down together. `scenario` is a built-in name or the text of a scenario;
// `programWorld(world)` (optional) answers the world the program is pointed
// at, e.g. one behind another proxy.
// `events` records the pushed events from the page's first moment on (also
// after reloads), so none sent during the boot is missed.
async function startSession(t, scenario, { programWorld, events, beforeGoto, ...pageOptions } = {}) {
  const world = await worldFor(t, scenario);
  const program = await programFor(t, programWorld ? await programWorld(world) : world);
  const browser = await openPage(program.url, {
    ...pageOptions,
    beforeGoto: async (page) => {
      if (events) await page.addInitScript(eventRecorder);
      if (beforeGoto) await beforeGoto(page);
    },
  });
  t.after(() => browser.close());
  return { world, program, url: program.url, ...browser };
}

// Answers of the bridge method `name` as the page receives them, in order.
// Each answer carries `sentAt`, the time its request left the page, so a test
// can tell calls made after a reload from answers that arrived late for the
// page before it.
function recordAnswers(page, name) {
  const answers = [];
  const sent = new WeakMap();
  page.on('request', (req) => sent.set(req, Date.now()));
  page.on('response', async (res) => {
    const u = new URL(res.url());
    if (u.pathname !== '/bridge/' + name) return;
    let args = [];
    try { args = JSON.parse(res.request().postData() || '[]'); } catch { /* ignored */ }
    const sentAt = sent.get(res.request()) ?? 0;
    try { answers.push({ args, value: await res.json(), sentAt }); } catch { /* not JSON */ }
  });
  return answers;
}

// Waits until `fn` (run in the page with `arg`) answers truthy.
function until(page, fn, arg, timeout = 30000) {
  return page.waitForFunction(fn, arg, { timeout, polling: 50 });
}

// Runs `action` (which should make the page open an outside address) and
// answers the tab it opened: { url, opener } where opener says whether the
// new tab could reach back into the page. Outside addresses are answered by
// the test itself (the browser has no network).
async function openedTab(page, action) {
  const context = page.context();
  const outside = (url) => url.hostname !== '127.0.0.1' && url.hostname !== 'localhost';
  await context.route(outside, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<title>outside</title>' }));
  try {
    const [tab] = await Promise.all([context.waitForEvent('page', { timeout: 15000 }), action()]);
    await tab.waitForLoadState('domcontentloaded');
    const opener = await tab.evaluate(() => window.opener !== null);
    const url = tab.url();
    await tab.close();
    return { url, opener };
  } finally {
    await context.unroute(outside);
  }
}

// Whether the programs the page tests start are built.
const haveBinaries = built('news', 'newswire');

module.exports = {
  openPage, seriousViolations, keepScreenshot, settled, recordEvents, recordAnswers, startSession, until, openedTab, haveBinaries,
  ARTIFACTS,
};
