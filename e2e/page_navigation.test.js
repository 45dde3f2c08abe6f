// Desk navigation in the page: the war group, a slow load that must not paint
// into the desk shown after it, and a background wave that adds only the
// stories the page does not hold yet.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, recordAnswers, recordEvents, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

// Google News answers well after the desks' direct feeds, so its stories come
// with the background wave.
const SCENARIO = `latency = 5ms..40ms
gzip = on
stories-every = off

[news.google.com]
latency = 1500ms
`;

// Resolves with the first recorded answer matching `pred`, waiting for it.
async function answerOf(page, answers, pred) {
  for (let i = 0; i < 600; i++) {
    const hit = answers.filter(pred).pop();
    if (hit) return hit.value;
    await page.waitForTimeout(50);
  }
  throw new Error('no such answer arrived');
}

const viewIds = (page) => page.$$eval('#view [data-open]', (els) => els.map((e) => e.dataset.open));

test('desk navigation', { skip, timeout: 300000 }, async (t) => {
  let releaseWorld;
  const worldHeld = new Promise((r) => { releaseWorld = r; });
  const s = await startSession(t, SCENARIO, {
    beforeGoto: (page) => page.route('**/bridge/LoadCategory', async (route) => {
      const args = JSON.parse(route.request().postData() || '[]');
      if (args[0] === 'world') await worldHeld;
      await route.continue();
    }),
  });
  const { page } = s;
  const loads = recordAnswers(page, 'LoadCategory');
  await recordEvents(page);
  await page.waitForSelector('#view .hero');

  await t.test('the war group sits under its own heading, indented; the live desk has no entry', async () => {
    // Under load the sidebar can be read before its styles are computed.
    await until(page, () => [...document.querySelectorAll('#sidebarNav .nav-item')]
      .every((e) => getComputedStyle(e).paddingInlineStart.endsWith('px')));
    const sections = await page.$$eval('#sidebarNav .nav-section', (els) => els.map((e) => e.textContent));
    assert.deepEqual(sections, ['Desks', 'War desks']);
    const entries = await page.$$eval('#sidebarNav .nav-item', (els) => els.map((e) => ({
      id: e.dataset.go, sub: e.classList.contains('sub'), pad: parseFloat(getComputedStyle(e).paddingInlineStart),
    })));
    assert.equal(entries[0].id, 'saved');
    assert.ok(!entries.some((e) => e.id === 'live'));
    const war = entries.filter((e) => e.sub).map((e) => e.id);
    assert.deepEqual(war, ['war', 'ukraine', 'gaza']);
    const home = entries.find((e) => e.id === 'home');
    for (const e of entries.filter((x) => x.sub)) assert.ok(e.pad > home.pad, `${e.id} is indented (${e.pad} px, home ${home.pad} px)`);
  });

  await t.test('a slow desk load never paints into the desk shown after it', async () => {
    await page.click('[data-go="world"]');
    assert.equal(await page.textContent('#headTitle'), 'World');
    await page.waitForSelector('#view .card.ph');
    await page.click('[data-go="tech"]');
    await until(page, () => document.querySelectorAll('#view [data-open]').length > 0);
    const tech = (await answerOf(page, loads, (l) => l.args[0] === 'tech')).articles.map((a) => a.id);
    releaseWorld();
    // The world desk's answer is stored (its badge appears) but not painted.
    await page.waitForSelector('[data-go="world"] .badge');
    assert.equal(await page.textContent('#headTitle'), 'Tech');
    const shown = await viewIds(page);
    assert.ok(shown.length > 0);
    // The tech desk's own stories: its answer and its background wave.
    const techWave = await page.evaluate(() => (window.__peloraEvents || [])
      .filter((e) => e.name === 'category_update' && e.data.category === 'tech')
      .flatMap((e) => e.data.articles.map((a) => a.id)));
    for (const id of shown) assert.ok(tech.includes(id) || techWave.includes(id), `story ${id} belongs to the tech desk`);
  });

  await t.test('a background wave appends only the stories not held yet', async () => {
    await page.click('[data-go="science"]');
    await until(page, () => document.querySelectorAll('#view [data-open]').length > 0);
    const first = (await answerOf(page, loads, (l) => l.args[0] === 'science')).articles;
    const update = (await until(page, () => (window.__peloraEvents || []).find(
      (e) => e.name === 'category_update' && e.data.category === 'science'))).jsonValue();
    const fresh = (await update).data.articles.filter((a) => !first.some((b) => b.id === a.id));
    assert.ok(fresh.length > 0, 'the wave brought Google News stories');
    const expected = first.concat(fresh).slice(0, 60).map((a) => a.id);
    // Desk layout: 12 cards and 20 rows of the stored list, in order.
    await until(page, (n) => document.querySelectorAll('#view [data-open]').length === n, Math.min(32, expected.length));
    assert.deepEqual(await viewIds(page), expected.slice(0, 32));
    assert.equal(await page.textContent('[data-go="science"] .badge'), String(expected.length));
    assert.match(await page.textContent('#headSub'), new RegExp(`^${expected.length} stories$`));
  });

  await t.test('show more lengthens the wire and show less returns to the top', async () => {
    const total = Number(await page.textContent('[data-go="science"] .badge'));
    if (total <= 32) {
      assert.ok(await page.isHidden('#viewFoot'));
      return;
    }
    assert.equal(await page.textContent('#footNote'), `32 / ${total}`);
    await page.click('#btnMore');
    assert.equal(await page.textContent('#btnMore'), 'Show less');
    assert.equal(await page.textContent('#footNote'), String(total));
    assert.equal((await viewIds(page)).length, Math.min(52, total));
    await page.click('#btnMore');
    assert.equal(await page.textContent('#btnMore'), 'Show more');
    assert.equal(await page.$eval('#content', (e) => e.scrollTop), 0);
  });

  assert.deepEqual(s.errors, []);
});
