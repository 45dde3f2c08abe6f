// "Stories per desk" in a real browser over the simulated world: the page
// shows no desk longer than the setting, whether the stories come from a
// desk's answer (hundreds on a first load), its background wave or the stored
// copy after an offline restart, and a lower setting cuts the desks at once.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startWorld, startProgram } = require('./harness');
const { openPage, recordAnswers, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const LIMIT = 36;

// What the page says and shows of the desk on screen.
const shown = (page) => page.evaluate(() => ({
  badge: Number(document.querySelector('#sidebarNav .nav-item.active .badge')?.textContent || 0),
  sub: document.getElementById('headSub').textContent,
  foot: document.getElementById('viewFoot').hidden ? '' : document.getElementById('footNote').textContent,
}));

// The desk's badge and head count are the length of the list the page
// holds; the foot and the longer list show what it draws.
async function expectBounded(page, desk, limit) {
  await until(page, (id) => !!document.querySelector(`[data-go="${id}"] .badge`) &&
    !document.querySelector('#view .ph'), desk);
  assert.deepEqual(await shown(page), { badge: limit, sub: `${limit} stories`, foot: `32 / ${limit}` }, desk);
  await page.click('#btnMore');
  assert.ok((await page.locator('#view [data-open]').count()) <= limit);
  assert.equal(await page.textContent('#footNote'), String(limit));
  await page.click('#btnMore');
}

test('no desk shows more stories than the setting', { skip, timeout: 400000 }, async (t) => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'pelora-e2e-'));
  t.after(() => fs.rmSync(data, { recursive: true, force: true }));
  let world = await startWorld('calm');
  t.after(() => world.stop());
  let program = await startProgram(world, { data, settings: { perCategory: LIMIT } });
  t.after(() => program.stop());
  let loads;
  // The desk answers as the page receives them, from its first moment on.
  const record = { beforeGoto: (page) => { loads = recordAnswers(page, 'LoadCategory'); } };
  // On the first start no background wave reaches the page, so what it
  // shows is the desks' answers alone.
  let browser = await openPage(program.url, {
    beforeGoto: async (page) => {
      record.beforeGoto(page);
      await page.route('**/events', (route) => route.abort());
    },
  });
  t.after(() => browser.close());
  const longest = (id) => Math.max(0, ...loads.filter((l) => l.args[0] === id).map((l) => l.value.articles.length));

  await t.test('a first load: the answers hold hundreds, the page shows the setting', async () => {
    const { page } = browser;
    await page.waitForSelector('#view .hero');
    await expectBounded(page, 'home', LIMIT);
    assert.ok(longest('home') > LIMIT, `home answered ${longest('home')} stories`);
    await page.click('[data-go="world"]');
    await expectBounded(page, 'world', LIMIT);
    assert.ok(longest('world') > LIMIT, `world answered ${longest('world')} stories`);
  });

  await t.test('after an offline restart: the stored copy is cut too', async () => {
    await browser.close();
    await program.stop();
    await world.stop();
    world = await startWorld('offline', { port: world.port });
    program = await startProgram(world, { data });
    browser = await openPage(program.url, record);
    const { page } = browser;
    await page.waitForSelector('#view .hero');
    await expectBounded(page, 'home', LIMIT);
    assert.ok(longest('home') > LIMIT, `the stored home holds ${longest('home')} stories`);
  });

  await t.test('a lower setting cuts the desks at once', async () => {
    const { page } = browser;
    await page.click('#btnSettings');
    await page.focus('.slider[data-key="perCategory"]');
    await page.keyboard.press('ArrowLeft');
    await page.click('#btnCloseSettings');
    assert.deepEqual(await shown(page), { badge: 24, sub: '24 stories', foot: '' });
  });

  assert.deepEqual(browser.errors, []);
});
