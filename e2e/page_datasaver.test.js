// The data saver in a real browser over the simulated world, counted in the
// world's own journal of requests: with it on, loading desks and scrolling
// download no picture (cards keep their tiles), opening a story fetches that
// story's picture, and switching it off brings the cards' pictures; with
// "Show photographs" off no card nor the reader shows one.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { worldFor, programFor } = require('./harness');
const { openPage, recordAnswers, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const PICTURE = /\.(jpe?g|png|gif|webp)(\?|$)/i;

test('the data saver downloads a picture only for a story opened', { skip, timeout: 300000 }, async (t) => {
  const world = await worldFor(t, 'calm', { socks: true });
  const program = await programFor(t, world, { settings: { dataSaver: true } });
  let fastAnswers;
  let loads;
  const browser = await openPage(program.url, {
    beforeGoto: (page) => {
      fastAnswers = recordAnswers(page, 'ImageKeysFast');
      loads = recordAnswers(page, 'LoadCategory');
    },
  });
  t.after(() => browser.close());
  const { page } = browser;
  const pictures = () => world.journal().filter((e) => e.event === 'request' && PICTURE.test(new URL(e.url).pathname))
    .map((e) => e.url);
  // The view's photographs have been looked up: whatever the page asks
  // next for them follows at once.
  const lookedUp = async (n) => {
    for (let i = 0; i < 600 && fastAnswers.length < n; i++) await page.waitForTimeout(25);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  };

  await t.test('loading desks and scrolling download no picture', async () => {
    await page.waitForSelector('#view .hero');
    await lookedUp(1);
    for (const desk of ['world', 'tech']) {
      const before = fastAnswers.length;
      await page.click(`[data-go="${desk}"]`);
      await until(page, () => document.querySelectorAll('#view .grid .card[data-open]').length >= 12);
      await lookedUp(before + 1);
      await page.$eval('#content', (c) => { c.scrollTop = c.scrollHeight; });
    }
    assert.ok(await page.locator('#view [data-img]').count() > 0, 'the cards have pictures to show');
    assert.equal(await page.locator('#view [data-img] img.loaded').count(), 0, 'every card shows its tile');
    assert.equal(browser.callsOf('ImageKeys').length, 0);
    assert.deepEqual(pictures(), []);
  });

  await t.test('opening a story fetches its picture', async () => {
    const storyOf = (id) => loads.flatMap((l) => l.value.articles).find((a) => a.id === id);
    const ids = await page.$$eval('#view .grid .card[data-open]', (els) => els.map((e) => e.dataset.open));
    const direct = ids.find((id) => storyOf(id) && !storyOf(id).link.includes('news.google.com'));
    await page.click(`#view .card[data-open="${direct}"] .card-title`);
    await until(page, () => {
      const img = document.querySelector('#readerArticle img.lead-img');
      return img && img.complete && img.naturalWidth > 0;
    });
    assert.equal(pictures().length, 1, pictures().join(' '));
    await page.click('#btnReaderClose');
    assert.equal(browser.callsOf('ImageKeys').length, 0);
  });

  await t.test('switched off, the cards\' pictures are downloaded', async () => {
    await page.click('#btnSettings');
    await page.click('.switch[data-key="dataSaver"]');
    await page.click('#btnCloseSettings');
    await until(page, () => document.querySelectorAll('#view [data-img] img.loaded').length > 0, undefined, 60000);
    assert.ok(browser.callsOf('ImageKeys').length > 0);
    assert.ok(pictures().length > 1);
  });

  await t.test('with photographs hidden every card and the reader show no picture', async () => {
    await page.click('#btnSettings');
    await page.click('.switch[data-key="showImages"]');
    await page.click('#btnCloseSettings');
    await until(page, () => document.querySelectorAll('#view .card[data-open]').length > 0 &&
      !document.querySelector('#view [data-img], #view img'));
    assert.ok(await page.locator('#view .thumb .tile').count() > 0, 'the cards keep their tiles');
    await page.locator('#view .grid .card .card-title').first().click();
    await page.waitForSelector('#readerArticle .reader-end, #readerArticle .empty');
    assert.equal(await page.locator('#readerArticle img.lead-img').count(), 0);
    await page.click('#btnReaderClose');
  });

  assert.deepEqual(browser.errors, []);
});
