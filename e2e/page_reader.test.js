// The reader in a real browser over the simulated world: a story opens as
// clean text with its picture and reading time and an open button that opens
// the publisher in a new tab (the browser host opens outside addresses
// itself); a Google News story that cannot be followed says so and offers
// the publisher, under the feed's headline and summary; the page's stated
// time reads as a time; an answer for a story no longer open never shows; a
// story read before opens again from the cache with the network gone, and
// one never read keeps what the feed gave.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startWorld, startProgram } = require('./harness');
const { openPage, recordAnswers, keepScreenshot, until, openedTab, haveBinaries } = require('./browser.js');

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
  // Opens a story with its read held until the shell from the feed has been
  // read, then lets `answer(route)` answer the read. Answers that shell.
  const openHeld = async (open, answer) => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const url = '**/bridge/OpenArticleWithTitle';
    const handler = async (route) => { await gate; await answer(route); };
    await page.route(url, handler);
    await open();
    await page.waitForSelector('#readerArticle .reader-shell .reader-loading');
    const shell = await page.evaluate(() => ({
      title: document.querySelector('#readerArticle .reader-shell h1').textContent,
      summary: (document.querySelector('#readerArticle .reader-shell .lead') || {}).textContent || '',
    }));
    release();
    await page.waitForSelector('#readerArticle .empty.error, #readerArticle .reader-body');
    await page.unroute(url, handler);
    return shell;
  };
  // The feed's headline and summary stay above the notice of a failed read.
  const assertShellKept = async (shell) => {
    assert.ok(shell.title);
    assert.equal(await page.textContent('#readerArticle .reader-shell h1'), shell.title);
    if (shell.summary) assert.equal(await page.textContent('#readerArticle .reader-shell .lead'), shell.summary);
    const [head, notice] = await Promise.all(['#readerArticle .reader-shell h1', '#readerArticle .empty.error']
      .map((sel) => page.locator(sel).boundingBox()));
    assert.ok(head.y < notice.y, 'the headline above the notice');
  };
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
    const want = read.finalUrl || storyOf(first).link;
    for (const button of ['#readerArticle .reader-end [data-reader-open]', '#btnReaderOpen']) {
      const tab = await openedTab(page, () => page.click(button));
      assert.deepEqual(tab, { url: want, opener: false }, button);
    }
    assert.equal(browser.callsOf('OpenExternal').length, 0, 'the backend is not asked to open a browser');
    await page.click('#btnReaderClose');
    assert.ok(await page.isHidden('#reader'));
  });

  await t.test('a Google News story that cannot be followed offers the publisher', async () => {
    const publisher = 'https://publisher.example/';
    const shell = await openHeld(() => openCard(second), (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ url: storyOf(second).link, finalUrl: publisher, error: 'backend sentence',
        errorCode: 'googleNews', readable: false }),
    }));
    assert.equal(await page.textContent('#readerArticle .empty p'), GOOGLE_NEWS_TEXT);
    await assertShellKept(shell);
    const tab = await openedTab(page, () => page.click('#readerArticle .empty [data-reader-open]'));
    assert.deepEqual(tab, { url: publisher, opener: false });
    await keepScreenshot(page, 'reader-google-news');
    await page.click('#btnReaderClose');
  });

  await t.test('the time the page states reads as a time; other text as it came', async () => {
    const table = [
      ['2026-12-15T15:50:52.779145597Z', await page.evaluate(() => new Date('2026-12-15T15:50:52.779Z')
        .toLocaleString('en-GB', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit', hour12: false }))],
      ['Tuesday morning', 'Tuesday morning'],
    ];
    for (const [published, shown] of table) {
      await page.route('**/bridge/OpenArticleWithTitle', (route) => route.fulfill({
        status: 200, contentType: 'application/json',
        body: JSON.stringify({ url: storyOf(first).link, title: 'A story', content: '<p>Text.</p>', published, readable: true }),
      }));
      await openCard(first);
      await page.waitForSelector('#readerArticle .reader-body');
      assert.equal(await page.textContent('#readerArticle .r-meta'), shown);
      await page.unroute('**/bridge/OpenArticleWithTitle');
      await page.click('#btnReaderClose');
    }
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

  await t.test('offline, a story never opened keeps the feed\'s headline and summary', async () => {
    const ids = await page.$$eval('#view [data-open]', (els) => els.map((e) => e.dataset.open));
    // Stories opened so far, by id (the page may open another feed's copy of
    // a story, with its own link).
    const opened = new Set(browser.callsOf('MarkRead').map((c) => c.args[0]));
    const fresh = ids.map(storyOf).find((a) => a && a.summary && !opened.has(a.id));
    assert.ok(fresh, 'a story with a summary not opened yet');
    const shell = await openHeld(() => page.click(`#view [data-open="${fresh.id}"]`), (route) => route.continue());
    assert.ok(shell.summary, 'the shell had a summary');
    await page.waitForSelector('#readerArticle .empty.error');
    await assertShellKept(shell);
    assert.equal(await page.locator('#readerArticle .reader-loading, #readerArticle .shell-lines').count(), 0);
    await keepScreenshot(page, 'reader-offline-shell');
    await page.click('#btnReaderClose');
  });

  assert.deepEqual(browser.errors, []);
});
