// Search, saving and read marks in the page: the debounced search, the empty
// search that returns home, the no-results notice, saving from a card without
// opening it, the saved list and its badge, and read marks across a reload.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

// Google News cannot answer one query, so that search finds nothing.
const SCENARIO = `latency = 5ms..40ms
gzip = on
stories-every = off

[news.google.com/rss/search?q=zzqx]
empty = on
`;

test('search, saving and read marks', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, SCENARIO);
  const { page, program } = s;
  await page.waitForSelector('#view .hero');
  await page.waitForSelector('#view .src-tile');

  await t.test('a search that finds nothing shows the no-results notice', async () => {
    await page.fill('#searchInput', 'zzqx');
    await page.waitForSelector('#view .empty h3');
    assert.equal(await page.textContent('#view .empty h3'), 'No results');
    assert.equal(await page.textContent('#headTitle'), 'Results for zzqx');
  });

  await t.test('typing searches once, after the last keystroke', async () => {
    await page.fill('#searchInput', '');
    await until(page, () => document.getElementById('headTitle').textContent === 'Home');
    const before = s.callsOf('SearchNews').length;
    await page.click('#searchInput');
    await page.keyboard.type('ukraine', { delay: 40 });
    assert.ok(await page.isVisible('#searchClear'));
    await until(page, () => document.getElementById('headTitle').textContent === 'Results for ukraine' &&
      document.querySelector('#view .grid .card[data-open]'));
    const searches = s.callsOf('SearchNews').slice(before);
    assert.deepEqual(searches.map((c) => c.args), [['ukraine']]);
    assert.equal(await page.textContent('#headTitle'), 'Results for ukraine');
    assert.ok((await page.locator('#view .grid .card').count()) <= 12);
    assert.ok(await page.isHidden('#viewFoot'));
  });

  await t.test('emptying the search returns to the home desk', async () => {
    await page.fill('#searchInput', '   ');
    await until(page, () => document.getElementById('headTitle').textContent === 'Home');
    await page.waitForSelector('#view .hero');
    await page.fill('#searchInput', 'gaza');
    await until(page, () => document.getElementById('headTitle').textContent === 'Results for gaza' &&
      document.querySelector('#view .grid .card[data-open]'));
    await page.press('#searchInput', 'Escape');
    assert.equal(await page.inputValue('#searchInput'), '');
    assert.ok(await page.isHidden('#searchClear'));
    await until(page, () => document.getElementById('headTitle').textContent === 'Home');
  });

  await t.test('saving from a card opens nothing; the saved list and badge follow', async () => {
    const card = page.locator('#view .grid .card').first();
    const id = await card.getAttribute('data-open');
    const title = await card.locator('.card-title').textContent();
    await card.locator('.save-btn').click();
    assert.ok(await page.isHidden('#reader'));
    assert.equal(await card.locator('.save-btn').getAttribute('aria-pressed'), 'true');
    assert.equal(await page.textContent('[data-go="saved"] .badge'), '1');
    await page.waitForSelector('.toast.success');
    const save = s.callsOf('SaveArticle').pop();
    assert.equal(save.args[0].id, id);
    assert.equal(save.args[0].title, title);
    assert.ok(!s.callsOf('OpenArticleWithTitle').length);

    await page.click('[data-go="saved"]');
    assert.equal(await page.textContent('#headTitle'), 'Saved');
    assert.equal(await page.textContent('#headSub'), '1 story');
    assert.deepEqual(await page.$$eval('#view [data-open]', (els) => els.map((e) => e.dataset.open)), [id]);
    assert.equal((await program.call('Bootstrap')).value.saved[0].id, id);

    await page.click('[data-go="home"]');
    await page.locator(`#view .card[data-open="${id}"] .save-btn`).click();
    assert.equal(await page.locator('[data-go="saved"] .badge').count(), 0);
    assert.deepEqual(s.callsOf('UnsaveArticle').pop().args, [id]);
    await page.click('[data-go="saved"]');
    assert.equal(await page.textContent('#view .empty h3'), 'No saved stories');
    await page.click('[data-go="home"]');
    await page.waitForSelector('#view .hero');
  });

  await t.test('a story opened is marked read, also after a reload', async () => {
    const card = page.locator('#view .grid .card').nth(2);
    const id = await card.getAttribute('data-open');
    await card.locator('.card-title').click();
    await page.waitForSelector('#reader:not([hidden])');
    assert.deepEqual(s.callsOf('MarkRead').pop().args, [id]);
    // The reader answers (an article or a failure notice) and closes again.
    await page.waitForSelector('#readerArticle .reader-end, #readerArticle .empty');
    await page.click('#btnReaderClose');
    assert.ok(await page.isHidden('#reader'));
    assert.ok(await page.locator(`#view [data-open="${id}"]`).first().evaluate((e) => e.classList.contains('read')));

    await page.reload();
    await page.waitForSelector('#view .hero');
    await page.waitForSelector(`#view [data-open="${id}"]`);
    assert.ok(await page.locator(`#view [data-open="${id}"]`).first().evaluate((e) => e.classList.contains('read')));
    assert.ok((await program.call('Bootstrap')).value.read.includes(id));
  });

  assert.deepEqual(s.errors, []);
});
