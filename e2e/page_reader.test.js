// The reader in a real browser over the simulated world: a story opens as
// clean text with its picture and reading time and an open button aimed at
// the publisher; a Google News story that cannot be followed says so and
// offers the publisher; an answer for a story no longer open never shows;
// and a story read before opens again from the cache with the network gone.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startWorld, startProgram } = require('./harness');
const { openPage, recordAnswers, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const GOOGLE_NEWS_TEXT = 'This story came through Google News, whose links cannot be followed. ' +
  'Use Open original to read it at the publisher.';

test('the reader', { skip, timeout: 300000 }, async (t) => {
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
  const reads = recordAnswers(page, 'OpenArticleWithTitle');
  await page.click('[data-go="world"]');
  await until(page, () => document.getElementById('headTitle').textContent === 'World' &&
    document.querySelectorAll('#view .grid .card[data-open]').length > 3);
  const storyOf = (id) => loads.flatMap((l) => l.value.articles).find((a) => a.id === id);
  // Cards of direct stories (Google News links are not followed in these parts).
  const directCards = async () => {
    const ids = await page.$$eval('#view .grid .card[data-open]', (els) => els.map((e) => e.dataset.open));
    return ids.filter((id) => storyOf(id) && !storyOf(id).link.includes('news.google.com'));
  };
  const openCard = (id) => page.click(`#view .grid .card[data-open="${id}"] .card-title`);
  const [first, second] = await directCards();
  assert.ok(first && second, 'two direct stories on the world desk');

  await t.test('a story opens as clean text with its picture, reading time and publisher', async () => {
    await openCard(first);
    await page.waitForSelector('#readerArticle .reader-body');
    const read = reads.find((r) => r.args[0] === storyOf(first).link).value;
    assert.equal(read.readable, true, read.error);
    assert.equal(await page.textContent('#readerArticle h1'), read.title);
    const chips = await page.$$eval('#readerArticle .kicker .chip', (els) => els.map((e) => e.textContent));
    assert.ok(chips.includes(`${read.readMinutes} min read`), JSON.stringify(chips));
    assert.equal(await page.locator('#readerArticle .reader-body p').count() > 0, true);
    assert.equal(await page.locator('#readerArticle .reader-body script, #readerArticle .reader-body a').count(), 0);
    if (read.imageKey) {
      await until(page, () => {
        const img = document.querySelector('#readerArticle img.lead-img');
        return img && img.complete && img.naturalWidth > 0;
      });
    }
    await keepScreenshot(page, 'reader-story');
    const opens = browser.callsOf('OpenExternal').length;
    await page.click('#readerArticle .reader-end [data-reader-open]');
    assert.deepEqual((await browser.callsAfter('OpenExternal', opens, 1))[0], [read.finalUrl || storyOf(first).link]);
    await page.click('#btnReaderClose');
    assert.ok(await page.isHidden('#reader'));
  });

  await t.test('a Google News story that cannot be followed offers the publisher', async () => {
    const publisher = 'https://publisher.example/';
    await page.route('**/bridge/OpenArticleWithTitle', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ url: storyOf(second).link, finalUrl: publisher, error: 'backend sentence',
        errorCode: 'googleNews', readable: false }),
    }));
    await openCard(second);
    await page.waitForSelector('#readerArticle .empty.error');
    assert.equal(await page.textContent('#readerArticle .empty p'), GOOGLE_NEWS_TEXT);
    const opens = browser.callsOf('OpenExternal').length;
    await page.click('#readerArticle .empty [data-reader-open]');
    assert.deepEqual((await browser.callsAfter('OpenExternal', opens, 1))[0], [publisher]);
    await keepScreenshot(page, 'reader-google-news');
    await page.unroute('**/bridge/OpenArticleWithTitle');
    await page.click('#btnReaderClose');
  });

  await t.test('an answer for a story no longer open never shows', async () => {
    let releaseFirst;
    const held = new Promise((resolve) => { releaseFirst = resolve; });
    await page.route('**/bridge/OpenArticleWithTitle', async (route) => {
      const [link] = JSON.parse(route.request().postData() || '[]');
      if (link === storyOf(first).link) await held;
      await route.continue().catch(() => {});
    });
    const before = browser.callsOf('OpenArticleWithTitle').length;
    await openCard(first);
    await browser.callsAfter('OpenArticleWithTitle', before, 1);
    await page.click('#btnReaderClose');
    await openCard(second);
    await page.waitForSelector('#readerArticle .reader-body, #readerArticle .empty.error');
    const shown = await page.textContent('#readerArticle h1, #readerArticle h3');
    const firstReads = () => reads.filter((r) => r.args[0] === storyOf(first).link).length;
    const readsBefore = firstReads();
    releaseFirst();
    // The first answer arrives now; the reader keeps the second story.
    for (let i = 0; i < 1200 && firstReads() === readsBefore; i++) await page.waitForTimeout(25);
    assert.ok(firstReads() > readsBefore, 'the held answer arrived');
    assert.equal(await page.textContent('#readerArticle h1, #readerArticle h3'), shown);
    assert.notEqual(shown, storyOf(first).title);
    await page.unroute('**/bridge/OpenArticleWithTitle');
    await page.click('#btnReaderClose');
  });

  await t.test('a story read before opens from the cache with the network gone', async () => {
    const port = world.port;
    await world.stop();
    world = await startWorld('offline', { port });
    const before = reads.length;
    await openCard(first);
    await page.waitForSelector('#readerArticle .reader-body');
    const again = reads.slice(before).find((r) => r.args[0] === storyOf(first).link).value;
    const earlier = reads.find((r) => r.args[0] === storyOf(first).link).value;
    assert.equal(again.content, earlier.content);
    await page.click('#btnReaderClose');
  });

  assert.deepEqual(browser.errors, []);
});
