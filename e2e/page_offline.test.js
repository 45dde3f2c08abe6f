// The page without a network, and a desk that ends up empty, in a real
// browser over the simulated world: a first start offline (every desk says
// why it is empty, with a retry, in both languages; pill, ticker and sources
// say offline), a reload after the network went away (the stories labelled as
// a saved copy, the offline notice, a search answered from disk marked as
// earlier results), and a desk whose background wave brings nothing.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startWorld, startProgram } = require('./harness');
const { openPage, startSession, recordAnswers, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const FA = {
  emptyOfflineTitle: 'هنوز خبری نیست: شما آفلاین هستید',
  emptyDeskTitle: 'هنوز خبری نیست',
  retry: 'تلاش دوباره',
};

const emptyState = (page) => page.evaluate(() => {
  const box = document.querySelector('#view .empty');
  return box && {
    heading: box.querySelector('h3').textContent,
    button: box.querySelector('button') ? box.querySelector('button').textContent : null,
    placeholders: document.querySelectorAll('#view .ph').length,
  };
});

// The local hour and minute of a time, as the page writes them in English.
const hhmm = (page, when) => page.evaluate((w) => new Date(w).toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit', hour12: false }), when);

test('a first start with no network', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, 'offline');
  const { page } = s;

  await t.test('home says it is offline, with a retry, and nothing waits for ever', async () => {
    await page.waitForSelector('#view .empty');
    assert.deepEqual(await emptyState(page), { heading: 'No stories yet: you are offline', button: 'Try again', placeholders: 0 });
    await until(page, () => document.getElementById('livePill').classList.contains('offline'));
    assert.equal(await page.textContent('#livePillText'), 'OFFLINE');
    await until(page, () => document.querySelector('#tickerTrack .ticker-empty')?.textContent.startsWith('Offline'));
    assert.match(await page.textContent('#srcCount'), /^0(\/\d+)?$/);
    assert.ok(!(await page.$eval('#srcChip', (e) => e.classList.contains('on'))));
    await keepScreenshot(page, 'offline-first-start');

    const loads = s.callsOf('LoadCategory').length;
    await page.click('#view .empty button');
    assert.deepEqual((await s.callsAfter('LoadCategory', loads, 1))[0], ['home', true]);
    await until(page, () => document.querySelector('#view .empty') && !document.querySelector('#view .ph'));
    assert.equal((await emptyState(page)).heading, 'No stories yet: you are offline');
  });

  await t.test('in Persian too', async () => {
    await page.click('#langSwitch [data-lang="fa"]');
    assert.deepEqual(await emptyState(page), { heading: FA.emptyOfflineTitle, button: FA.retry, placeholders: 0 });
    await keepScreenshot(page, 'offline-first-start-fa');
    await page.click('#langSwitch [data-lang="en"]');
  });

  await t.test('every other desk and the search say the same once answered', async () => {
    await page.click('[data-go="world"]');
    await until(page, () => document.getElementById('headTitle').textContent === 'World' &&
      document.querySelector('#view .empty') && !document.querySelector('#view .ph'));
    assert.equal((await emptyState(page)).heading, 'No stories yet: you are offline');
    await page.fill('#searchInput', 'ukraine');
    await until(page, () => document.getElementById('headTitle').textContent === 'Results for ukraine' &&
      document.querySelector('#view .empty'));
    assert.equal((await emptyState(page)).heading, 'Search is offline');
  });

  assert.deepEqual(s.errors, []);
});

test('a reload after the network went away', { skip, timeout: 300000 }, async (t) => {
  let world = await startWorld('calm');
  const program = await startProgram(world);
  const browser = await openPage(program.url);
  t.after(async () => {
    await browser.close();
    await program.stop();
    await world.stop();
  });
  const { page } = browser;
  const loads = recordAnswers(page, 'LoadCategory');
  const searches = recordAnswers(page, 'SearchNews');
  await page.waitForSelector('#view .hero');
  await page.fill('#searchInput', 'ukraine');
  await until(page, () => document.getElementById('headTitle').textContent === 'Results for ukraine' &&
    document.querySelector('#view .card[data-open]'));
  await page.fill('#searchInput', '');
  await until(page, () => document.getElementById('headTitle').textContent === 'Home');

  // The network goes: the same proxy port now refuses everything.
  const port = world.port;
  await world.stop();
  world = await startWorld('offline', { port });
  // A load asked for before the reload may answer after it, from the network.
  const reloadedAt = Date.now();
  await page.reload();

  await t.test('the pill, the sources, a notice and the head say the stories are a saved copy', async () => {
    await page.waitForSelector('#view .hero');
    await until(page, () => document.getElementById('livePill').classList.contains('offline'));
    await page.waitForSelector('.toast >> text=You are offline');
    const home = await (async () => {
      for (let i = 0; i < 600; i++) {
        const hit = loads.find((l) => l.sentAt >= reloadedAt && l.args[0] === 'home' && l.args[1] === true);
        if (hit) return hit.value;
        await page.waitForTimeout(50);
      }
      throw new Error('no forced home load after the reload');
    })();
    assert.equal(home.fromDisk, true);
    await until(page, () => !document.getElementById('headNote').hidden);
    assert.equal(await page.textContent('#headNote'), `Saved copy from ${await hhmm(page, home.fetched)}`);
    assert.match(await page.textContent('#srcCount'), /^0\/\d+$/);
    assert.match(await page.textContent('#srcNote'), /^0 reachable/);
    assert.equal(await page.locator('.toast', { hasText: 'New stories just in' }).count(), 0);
    await keepScreenshot(page, 'offline-reload');
  });

  await t.test('a search answered from disk says these are earlier results', async () => {
    await page.fill('#searchInput', 'gaza');
    await until(page, () => document.getElementById('headTitle').textContent === 'Results for gaza' &&
      document.querySelector('#view .card[data-open]'));
    for (let i = 0; i < 600 && !searches.some((x) => x.args[0] === 'gaza'); i++) await page.waitForTimeout(50);
    const answer = searches.filter((x) => x.args[0] === 'gaza').pop().value;
    assert.equal(answer.fromDisk, true);
    await until(page, () => !document.getElementById('headNote').hidden);
    assert.equal(await page.textContent('#headNote'),
      `No new results could be fetched: these are earlier results, saved at ${await hhmm(page, answer.fetched)}.`);
  });

  assert.deepEqual(browser.errors, []);
});

test('a desk whose background wave brings nothing ends with an empty state', { skip, timeout: 300000 }, async (t) => {
  // Google News answers nothing, so the health desk (its only source) stays empty.
  const s = await startSession(t, 'latency = 5ms..40ms\nstories-every = off\n[news.google.com]\nstatus = 404\n', {
    beforeGoto: (page) => page.clock.install(),
  });
  const { page } = s;
  const loads = recordAnswers(page, 'LoadCategory');
  await page.waitForSelector('#view .hero');
  await page.click('[data-go="health"]');
  for (let i = 0; i < 600 && !loads.some((l) => l.args[0] === 'health'); i++) await page.waitForTimeout(50);
  const answer = loads.find((l) => l.args[0] === 'health').value;
  assert.deepEqual(answer.articles, []);
  // Its wave is still out: placeholders, not an empty state.
  assert.ok(await page.locator('#view .ph').count() > 0);
  assert.equal(await page.locator('#view .empty').count(), 0);
  // The wave has had its time (every source's deadline has passed).
  await page.clock.fastForward(20000);
  await page.waitForSelector('#view .empty');
  assert.deepEqual(await emptyState(page), { heading: 'No stories yet', button: 'Try again', placeholders: 0 });
  await keepScreenshot(page, 'empty-desk');
  await page.click('#langSwitch [data-lang="fa"]');
  assert.deepEqual(await emptyState(page), { heading: FA.emptyDeskTitle, button: FA.retry, placeholders: 0 });
  await keepScreenshot(page, 'empty-desk-fa');
  assert.deepEqual(s.errors, []);
});
