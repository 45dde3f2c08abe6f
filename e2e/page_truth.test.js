// What the page says on a working network, checked in a real browser over the
// simulated world: notices that never cover or block a control, a background
// wave that reaches the page before its desk's answer and loses nothing,
// sources never fetched shown as not checked yet (and the list refreshed
// after desk loads), a header and a settings tab row that never move, the
// refresh button's order, a start without a backend, and methods the backend
// does not offer yet.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, recordAnswers, keepScreenshot, settled, until, openedTab, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const SCENARIO = `latency = 5ms..40ms
gzip = on
stories-every = off
`;

const HEADER_CONTROLS = ['#searchInput', '#livePill', '#clock', '#btnRefresh', '#langSwitch [data-lang="en"]',
  '#langSwitch [data-lang="fa"]', '#btnSettings', '.brand'];

// Whether the element at each control's centre is the control (or inside it).
const controlsReachable = (page) => page.evaluate((selectors) => selectors.map((sel) => {
  const el = document.querySelector(sel);
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return [sel, !!hit && (hit === el || el.contains(hit))];
}), HEADER_CONTROLS);

// Holds the page's next call of `method` until release(); settled() resolves
// once the call went on and the route is gone again.
async function holdNext(page, method) {
  const url = `**/bridge/${method}`;
  let release;
  let started;
  const held = new Promise((r) => { started = r; });
  const gate = new Promise((r) => { release = r; });
  let finished;
  const done = new Promise((r) => { finished = r; });
  let taken = false;
  const handler = async (route) => {
    if (taken) return route.continue();
    taken = true;
    started();
    await gate;
    await route.continue();
    finished();
  };
  await page.route(url, handler);
  return {
    held,
    release,
    async settled() { await done; await page.unroute(url, handler); },
  };
}

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('the page tells the truth on a working network', { skip, timeout: 300000 }, async (t) => {
  // The business desk's answer reaches the page only after the desk's
  // background wave has (as it did on most desks in the calm world).
  let heldDesk = null;
  const s = await startSession(t, SCENARIO, {
    events: true,
    beforeGoto: (page) => page.route('**/bridge/LoadCategory', async (route) => {
      const [id] = JSON.parse(route.request().postData() || '[]');
      if (id !== heldDesk) return route.continue();
      const response = await route.fetch();
      await page.waitForFunction((desk) => (window.__peloraEvents || []).some(
        (e) => e.name === 'category_update' && e.data.category === desk), id, { timeout: 60000 }).catch(() => {});
      await route.fulfill({ response });
    }),
  });
  const { page } = s;
  const loads = recordAnswers(page, 'LoadCategory');
  await page.waitForSelector('#view .hero');
  await page.waitForSelector('#view .src-tile');

  await t.test('a notice never covers or blocks a header control', async () => {
    const save = page.locator('#view .grid .card .save-btn').first();
    await save.click();
    await page.waitForSelector('.toast.success');
    // Read at once, while the notice is up: its box, the header's, what lies
    // under the notice's centre.
    const seen = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      const toast = document.querySelector('.toast.success');
      const r = toast.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { toast: box(toast), header: box(document.querySelector('.topbar')), underIsNotice: !!hit.closest('.toast') };
    });
    const reachable = await controlsReachable(page);
    await keepScreenshot(page, 'notice-clear-of-header');
    assert.ok(!overlaps(seen.toast, seen.header), 'the notice is clear of the header');
    for (const [sel, ok] of reachable) assert.ok(ok, `${sel} takes its click`);
    // Whatever lies under the notice keeps its clicks too.
    assert.equal(seen.underIsNotice, false);
    // A click on the gear while a fresh notice is up opens the settings.
    await save.click();
    await page.waitForSelector('.toast.info:not(.out)');
    await page.click('#btnSettings');
    const open = await page.isVisible('#settingsOverlay');
    await page.keyboard.press('Escape');
    assert.ok(open);
  });

  await t.test('a wave that arrives before its desk\'s answer loses nothing; the notice counts what is shown', async () => {
    // Notices raised before (the home desk's own wave at the start among
    // them, with the same title) are not this wave's.
    await page.$$eval('.toast', (els) => els.forEach((el) => { el.dataset.earlier = '1'; }));
    heldDesk = 'business';
    await page.click('[data-go="business"]');
    const wave = (await (await until(page, () => (window.__peloraEvents || []).find(
      (e) => e.name === 'category_update' && e.data.category === 'business'))).jsonValue()).data.articles;
    const answer = await (async () => {
      for (let i = 0; i < 600; i++) {
        const hit = loads.find((l) => l.args[0] === 'business');
        if (hit) return hit.value.articles;
        await page.waitForTimeout(50);
      }
      throw new Error('no answer for the business desk');
    })();
    heldDesk = null;
    const kept = wave.slice(0, 60).map((a) => a.id);
    await until(page, (n) => document.querySelector('[data-go="business"] .badge')?.textContent === String(n), kept.length);
    const shown = await page.$$eval('#view [data-open]', (els) => els.map((e) => e.dataset.open));
    assert.deepEqual(shown, kept.slice(0, 32), 'the view shows the wave\'s stories in its order');
    // The answer added nothing the wave lacked beyond the desk's limit.
    for (const a of answer) assert.ok(kept.includes(a.id) || kept.length >= 60, `answer story ${a.id} kept`);
    const notice = page.locator('.toast:not([data-earlier])', { hasText: 'New stories just in' });
    const raised = await notice.count();
    assert.ok(raised <= 1, `the wave raised ${raised} notices`);
    if (raised) assert.equal(await notice.locator('.toast-msg').textContent(), String(kept.length));
  });

  await t.test('sources never fetched are not checked yet; the list follows desk loads', async () => {
    await page.click('[data-go="home"]');
    const healthCalls = s.callsOf('SourceHealth').length;
    const before = await page.textContent('#srcCount');
    await page.click('#btnSettings');
    await page.click('[data-tab="feed"]');
    const health = (await s.program.call('SourceHealth')).value;
    const rows = await page.$$eval('#settingsBody .h-row', (els) => els.map((e) => ({
      url: e.querySelector('.h-name').title, name: e.querySelector('.h-name').textContent,
      info: e.querySelector('.h-info').textContent, bad: e.classList.contains('bad'),
    })));
    await page.click('#btnCloseSettings');
    const never = health.filter((h) => !h.ok && !h.error && !h.tookMs);
    assert.ok(never.length > 0, 'some sources were never fetched');
    for (const h of never) {
      const row = rows.find((r) => r.url === h.url);
      assert.equal(row.info, 'not checked yet', h.name);
      assert.equal(row.bad, false, `${h.name} is not drawn as failing`);
    }
    for (const r of rows.filter((x) => x.bad)) assert.notEqual(r.info, '', `${r.name} says why it fails`);
    const [up, checked] = before.split('/').map(Number);
    assert.ok(checked < health.length, `${before}: only checked sources count`);
    assert.match(await page.textContent('#srcNote'), new RegExp(`^${up} reachable · ${never.length} not checked$`));

    await page.click('[data-go="tech"]');
    await until(page, (n) => document.querySelectorAll('#view [data-open]').length > 0, null);
    await until(page, (was) => document.getElementById('srcCount').textContent !== was, before);
    assert.ok(s.callsOf('SourceHealth').length > healthCalls, 'the health list was fetched again');
    assert.ok(Number((await page.textContent('#srcCount')).split('/')[0]) > up, 'the tech desk\'s sources count now');
  });

  await t.test('the header never shifts, whatever the pill says, in both languages', async () => {
    const xs = () => page.$$eval(['#clock', '#btnRefresh', '#langSwitch', '#btnSettings', '#searchInput'].join(','),
      (els) => els.map((e) => Math.round(e.getBoundingClientRect().x * 10) / 10));
    for (const code of ['en', 'fa']) {
      await page.click(`#langSwitch [data-lang="${code}"]`);
      await until(page, () => document.getElementById('livePill').classList.contains('live'));
      const live = await xs();
      // Syncing while a refresh runs.
      const hold = await holdNext(page, 'LoadCategory');
      await page.click('#btnRefresh');
      await hold.held;
      await until(page, () => document.getElementById('livePill').classList.contains('syncing'));
      assert.deepEqual(await xs(), live, `${code}: syncing`);
      hold.release();
      await hold.settled();
      await until(page, () => !document.getElementById('livePill').classList.contains('syncing'));
      // Offline: auto refresh off.
      await page.click('#btnSettings');
      await page.click('[data-tab="look"]');
      await page.click('.switch[data-key="autoRefresh"]');
      await page.click('#btnCloseSettings');
      await until(page, () => document.getElementById('livePill').classList.contains('offline'));
      assert.deepEqual(await xs(), live, `${code}: offline`);
      await page.click('#btnSettings');
      await page.click('.switch[data-key="autoRefresh"]');
      await page.click('#btnCloseSettings');
    }
    await page.click('#langSwitch [data-lang="en"]');
  });

  await t.test('the settings tab row stays still from tab to tab', async () => {
    await page.click('#btnSettings');
    const ys = [];
    for (const tab of ['look', 'feed', 'notify', 'about', 'look']) {
      await page.click(`[data-tab="${tab}"]`);
      await settled(page);
      ys.push((await page.locator('#settingsTabs').boundingBox()).y);
    }
    assert.deepEqual(ys, ys.map(() => ys[0]));
    await page.click('#btnCloseSettings');
  });

  await t.test('the refresh button refreshes the desk first, then polls the live desk', async () => {
    const hold = await holdNext(page, 'LoadCategory');
    const tickers = s.callsOf('Ticker').length;
    const stats = s.callsOf('LiveStatsNow').length;
    await page.click('#btnRefresh');
    await hold.held;
    // The page had its chance to start the live poll alongside.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(s.callsOf('Ticker').length, tickers, 'no live poll while the desk loads');
    assert.equal(s.callsOf('LiveStatsNow').length, stats);
    hold.release();
    await hold.settled();
    assert.equal((await s.callsAfter('Ticker', tickers, 1)).length, 1);
    assert.equal((await s.callsAfter('LiveStatsNow', stats, 1)).length, 1);
    await until(page, () => !document.getElementById('livePill').classList.contains('syncing'));
  });

  await t.test('methods the backend does not offer yet fall back quietly', async () => {
    const missing = (name) => page.route(`**/bridge/${name}`, (route) => route.fulfill({
      status: 404, contentType: 'application/json', body: JSON.stringify({ error: `unknown method ${name}` }),
    }));
    await missing('OpenArticleWithTitle');
    await missing('NotifyTest');
    const card = page.locator('#view .grid .card').first();
    const id = await card.getAttribute('data-open');
    const story = loads.flatMap((l) => l.value.articles).find((a) => a.id === id);
    await card.locator('.card-title').click();
    await page.waitForSelector('#readerArticle .reader-end');
    assert.equal(await page.textContent('#readerArticle h1'), story.title);
    if (story.summary) assert.equal(await page.textContent('#readerArticle .lead'), story.summary);
    assert.equal(await page.locator('#readerArticle .reader-loading').count(), 0);
    const tab = await openedTab(page, () => page.click('#readerArticle [data-reader-open]'));
    assert.equal(tab.url, story.link);
    await page.click('#btnReaderClose');

    await page.click('#btnSettings');
    await page.click('[data-tab="notify"]');
    await page.click('#btnTestToast');
    await page.waitForSelector('.toast.error');
    assert.equal(await page.textContent('.toast.error .toast-msg'), 'This version cannot send desktop notifications yet.');
    await page.click('#btnCloseSettings');
    const text = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(text, /unknown method/);
    await page.unroute('**/bridge/OpenArticleWithTitle');
    await page.unroute('**/bridge/NotifyTest');
  });

  await t.test('without a backend: every control still works and refresh retries', async () => {
    await page.route('**/bridge/Bootstrap', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'backend starting' }),
    }));
    s.errors.length = 0;
    await page.reload();
    await page.waitForSelector('#view .empty.error');
    assert.equal(await page.textContent('#view .empty h3'), 'Backend unavailable');
    await until(page, () => document.getElementById('livePill').classList.contains('offline'));
    await page.click('#langSwitch [data-lang="fa"]');
    assert.equal(await page.getAttribute('body', 'dir'), 'rtl');
    await page.click('#langSwitch [data-lang="en"]');
    await page.click('#btnSettings');
    assert.ok(await page.isVisible('#settingsOverlay'));
    await page.click('#btnCloseSettings');
    await page.click('#btnRefresh');
    await until(page, () => !document.getElementById('btnRefresh').classList.contains('spinning'));
    assert.match(await page.getAttribute('#livePill', 'class'), /\boffline\b/);
    assert.deepEqual(s.errors, []);
    await page.unroute('**/bridge/Bootstrap');
    await page.click('#view .empty .btn');
    await page.waitForSelector('#view .hero');
  });

  assert.deepEqual(s.errors, []);
});
