// The page's cold start in a real browser over the simulated world:
// placeholders, then the home desk, then a filled ticker; clock, pill and
// the accessibility check.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, recordAnswers, seriousViolations, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

test('cold start: placeholders, home desk, ticker, clock and pill', { skip, timeout: 300000 }, async (t) => {
  // The home desk's load is held until the placeholders have been seen.
  let releaseHome;
  const homeHeld = new Promise((r) => { releaseHome = r; });
  const s = await startSession(t, 'calm', {
    beforeGoto: (page) => page.route('**/bridge/LoadCategory', async (route) => {
      const args = JSON.parse(route.request().postData() || '[]');
      if (args[0] === 'home') await homeHeld;
      await route.continue();
    }),
  });
  const { page } = s;
  const loads = recordAnswers(page, 'LoadCategory');

  await page.waitForSelector('#view .card.ph');
  assert.equal(await page.locator('#view .card.ph').count(), 6);
  assert.equal(await page.locator('#view .row.ph').count(), 4);
  assert.equal(await page.locator('#view [data-open]').count(), 0);
  assert.equal(await page.textContent('#headTitle'), 'Home');

  releaseHome();
  await page.waitForSelector('#view .hero');
  const home = loads.find((l) => l.args[0] === 'home').value.articles;
  assert.ok(home.length >= 31, `home desk has ${home.length} stories`);
  assert.equal(await page.getAttribute('#view .hero', 'data-open'), home[0].id);
  const cardIds = await page.$$eval('#view .grid .card', (els) => els.map((e) => e.dataset.open));
  assert.deepEqual(cardIds, home.slice(1, 13).map((a) => a.id));
  const rows = await page.$$eval('#view .rows .row', (els) => els.map((e) => ({
    id: e.dataset.open, rank: e.querySelector('.rank') ? e.querySelector('.rank').textContent : null,
  })));
  assert.deepEqual(rows.map((r) => r.id), home.slice(13, 31).map((a) => a.id));
  assert.deepEqual(rows.map((r) => r.rank).slice(0, 4), ['1', '2', '3', null]);
  // Escaped text, never markup: every title reads exactly as the backend sent it.
  assert.equal(await page.textContent('#view .hero .hero-title'), home[0].title);

  await page.waitForSelector('#view .src-tile');
  const tiles = await page.locator('#view .src-tile').count();
  assert.ok(tiles >= 1 && tiles <= 18, `${tiles} source tiles`);
  assert.match(await page.textContent('#srcCount'), /^\d+\/\d+$/);

  await page.waitForSelector('#tickerTrack.moving .ticker-item');
  const copies = await page.$$eval('#tickerTrack .ticker-copy', (els) => els.map((e) => e.children.length));
  assert.equal(copies.length, 2);
  assert.equal(copies[0], copies[1]);
  const duration = await page.$eval('#tickerTrack', (e) => getComputedStyle(e).animationDuration);
  assert.equal(duration, Math.max(24, 6 * copies[0]) + 's');

  await until(page, () => /^\d\d:\d\d:\d\d$/.test(document.getElementById('clock').textContent));
  const first = await page.textContent('#clock');
  await until(page, (was) => document.getElementById('clock').textContent !== was, first);

  assert.match(await page.getAttribute('#livePill', 'class'), /\blive\b/);
  assert.equal(await page.textContent('#livePillText'), 'LIVE');

  // The caption strip: a browser tab has no window, so the window buttons are
  // hidden (and no tab stops); a double click on its empty part still goes
  // to the window method. The clear button stays hidden with an empty field.
  for (const id of ['#wf-min', '#wf-max', '#wf-close']) assert.ok(await page.isHidden(id), id);
  await page.dblclick('.winframe-drag');
  assert.deepEqual(await s.callsAfter('WinMaximize', 0, 1), [[]]);
  assert.ok(await page.isHidden('#searchClear'));
  assert.equal(await page.getAttribute('#wf-close', 'aria-label'), 'Close');
  assert.equal(await page.getAttribute('#btnRefresh', 'aria-label'), 'Refresh');

  // "r" refreshes the shown desk and polls the live desk, except while typing.
  const loadsBefore = s.callsOf('LoadCategory').length;
  const statsBefore = s.callsOf('LiveStatsNow').length;
  await page.click('#searchInput');
  await page.keyboard.type('r');
  assert.equal(await page.inputValue('#searchInput'), 'r');
  await page.keyboard.press('Escape');
  await page.click('#headTitle');
  await page.keyboard.press('r');
  assert.ok(await page.$eval('#btnRefresh', (e) => e.classList.contains('spinning')));
  assert.deepEqual((await s.callsAfter('LoadCategory', loadsBefore, 1)).map((a) => a), [['home', true]]);
  assert.equal((await s.callsAfter('LiveStatsNow', statsBefore, 1)).length, 1);
  await until(page, () => !document.getElementById('btnRefresh').classList.contains('spinning'));
  await until(page, () => document.getElementById('livePill').classList.contains('live'));

  assert.deepEqual(await seriousViolations(page), []);
  await keepScreenshot(page, 'home-pelora');
  assert.deepEqual(s.errors, []);
});
