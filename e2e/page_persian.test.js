// The Persian interface: direction, digits, the window buttons that stay at
// the top right, and the return to English with every headline restored.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, recordAnswers, seriousViolations, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';
const PERSIAN_DIGIT = /[\u06F0-\u06F9]/;
const WESTERN_DIGIT = /[0-9]/;

test('Persian interface', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, 'calm', { events: true });
  const { page } = s;
  const loads = recordAnswers(page, 'LoadCategory');
  await page.waitForSelector('#view .hero');
  await page.waitForSelector('#view .src-tile');
  const titlesOf = () => page.$$eval('#view [data-tr]', (els) => els.map((e) => e.textContent));
  const english = await titlesOf();

  // The translation method answers with a marked rendering of each text, so
  // the page's passes are visible whatever the backend offers.
  await page.route('**/bridge/TranslateBatch', (route) => {
    const [texts] = JSON.parse(route.request().postData() || '[[]]');
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(texts.map((x) => 'ف ' + x)) });
  });

  await t.test('switching to Persian turns the page right to left', async () => {
    await page.click('#langSwitch [data-lang="fa"]');
    assert.equal(await page.getAttribute('body', 'dir'), 'rtl');
    assert.equal(await page.getAttribute('html', 'lang'), 'fa');
    assert.equal(await page.textContent('.brand-name'), 'اخبار پلورا');
    assert.equal(await page.getAttribute('#searchInput', 'placeholder'), 'هر موضوعی را جستجو کنید…');
    assert.equal(await page.textContent('#livePillText'), 'زنده');
    assert.deepEqual(await s.callsAfter('SetSetting', 0, 1), [['lang', 'fa']]);
    const font = await page.$eval('body', (e) => getComputedStyle(e).fontFamily);
    assert.match(font, /^Homa, Vazirmatn/);
    // Persian words keep their zero-width non-joiners.
    assert.equal(await page.textContent('[data-go="saved"] .nav-name'), 'ذخیره\u200cشده');
  });

  await t.test('clock and dates in Persian digits, counts in Western digits', async () => {
    await until(page, () => /^[\u06F0-\u06F9]{2}:[\u06F0-\u06F9]{2}:[\u06F0-\u06F9]{2}$/.test(
      document.getElementById('clock').textContent));
    const full = await page.textContent('#view .hero .meta span:nth-child(3)');
    assert.match(full, PERSIAN_DIGIT);
    assert.doesNotMatch(full, WESTERN_DIGIT);
    assert.match(await page.textContent('#headSub'), /^\d+ خبر$/);
    assert.match(await page.textContent('[data-go="home"] .badge'), /^\d+$/);
    assert.match(await page.textContent('#view .rows .row .rank'), /^1$/);
    assert.match(await page.textContent('#srcCount'), /^\d+\/\d+$/);
    // Reachable sources, then those not checked yet when there are any.
    assert.match(await page.textContent('#srcNote'), /^\d+ در دسترس( · \d+ بررسی\u200cنشده)?$/);
    assert.match(await page.textContent('#view .src-tile .src-line'), /^\d+ خبر · \d+ms$/);
    // Ages: the word for now, or Persian digits with their unit, or a Persian date.
    const ages = await page.$$eval('#view .age, #tickerTrack .ticker-time', (els) => els.map((e) => e.textContent));
    assert.ok(ages.some((a) => PERSIAN_DIGIT.test(a)), ages.join(' '));
    for (const a of ages) assert.doesNotMatch(a, WESTERN_DIGIT, `age "${a}"`);
  });

  await t.test('the reader in Persian: English text aligned to its own start, the time in Persian digits', async () => {
    const card = page.locator('#view .grid .card[data-open]').first();
    const long = 'The envoys met for a third day in the capital, and their talks ran late into the evening '.repeat(4);
    await page.route('**/bridge/OpenArticleWithTitle', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ url: 'https://publisher.example/a', title: 'Envoys meet for a third day in the capital',
        description: long, content: `<p>${long}</p><blockquote><p>${long}</p></blockquote>`, published: '2026-12-15T15:50:52Z',
        readable: true, readMinutes: 2, wordCount: 300 }),
    }));
    // Translation fails, so the story stays in English under the Persian interface.
    await page.route('**/bridge/TranslateReader', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'no provider' }) }));
    await card.locator('.card-title').click();
    await page.waitForSelector('#readerArticle .reader-body');
    // Every line of the English blocks starts at the block's left edge.
    const ragged = await page.evaluate(() => [...document.querySelectorAll('#readerArticle h1, #readerArticle .lead, #readerArticle .reader-body p')]
      .flatMap((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const left = el.getBoundingClientRect().left + parseFloat(getComputedStyle(el).paddingLeft);
        return [...range.getClientRects()].filter((r) => Math.abs(r.left - left) > 1).map(() => el.tagName);
      }));
    assert.deepEqual(ragged, []);
    assert.equal(await page.$eval('#readerArticle .r-note', (e) => getComputedStyle(e).direction), 'rtl');
    const meta = await page.textContent('#readerArticle .r-meta');
    assert.match(meta, PERSIAN_DIGIT);
    assert.doesNotMatch(meta, /T|Z|2026/);
    await keepScreenshot(page, 'reader-persian-english');
    await page.unroute('**/bridge/OpenArticleWithTitle');
    await page.unroute('**/bridge/TranslateReader');
    await page.click('#btnReaderClose');
  });

  await t.test('visible headlines and the ticker are translated in passes of at most 16', async () => {
    await until(page, () => document.querySelector('#view .hero .hero-title').textContent.startsWith('ف '));
    await until(page, () => document.querySelector('#tickerTrack .ticker-title').textContent.startsWith('ف ') ||
      document.querySelector('#tickerTrack .ticker-title').textContent.length < 12);
    const passes = s.callsOf('TranslateBatch');
    assert.ok(passes.length >= 1);
    for (const p of passes) {
      assert.ok(p.args[0].length <= 16);
      assert.equal(p.args[1], 'fa');
    }
    assert.equal(await page.isHidden('#trChip'), true);
  });

  await t.test('Latin letters and digits inside Persian text keep the Latin face', async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const facesOf = async (selector) => {
      const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      return fonts.map((f) => f.familyName);
    };
    // A publisher's Latin name and the Western digits of a count, in the Persian page.
    const latin = (await facesOf('#view .meta .src')).concat(await facesOf('[data-go="home"] .badge'));
    assert.ok(!latin.includes('Homa'), `Latin text drawn with ${latin}`);
    assert.ok((await facesOf('.brand-name')).includes('Homa'), 'Persian text keeps the Persian face');
    await cdp.detach();
  });

  await t.test('the window buttons stay at the top right: minimise, maximise, close', async () => {
    // The browser host hides them (it has no window); shown as in the window.
    await page.$eval('.winframe-btns', (e) => { e.hidden = false; });
    const boxes = [];
    for (const id of ['#wf-min', '#wf-max', '#wf-close']) boxes.push(await page.locator(id).boundingBox());
    await page.$eval('.winframe-btns', (e) => { e.hidden = true; });
    assert.ok(boxes[0].x < boxes[1].x && boxes[1].x < boxes[2].x);
    assert.equal(boxes[2].x + boxes[2].width, page.viewportSize().width);
    assert.ok(boxes.every((b) => b.y === 0 && b.height === 32 && b.width === 46));
  });

  await t.test('the Persian page passes the accessibility check', async () => {
    await keepScreenshot(page, 'home-persian');
    assert.deepEqual(await seriousViolations(page), []);
  });

  await t.test('switching back restores English headlines and the pill', async () => {
    await page.click('#langSwitch [data-lang="en"]');
    assert.equal(await page.getAttribute('body', 'dir'), 'ltr');
    assert.equal(await page.textContent('#livePillText'), 'LIVE');
    const now = await titlesOf();
    // The home desk's stories: its answers and its background waves.
    const waves = await page.evaluate(() => (window.__peloraEvents || [])
      .filter((e) => e.name === 'category_update' && e.data.category === 'home').flatMap((e) => e.data.articles));
    const home = loads.filter((l) => l.args[0] === 'home').flatMap((l) => l.value.articles).concat(waves);
    const known = new Set(home.flatMap((a) => [a.title, a.summary]));
    assert.ok(now.length >= english.length - 1);
    for (const text of now) assert.ok(known.has(text), `"${text}" is the feed's English`);
    await until(page, () => /^\d\d:\d\d:\d\d$/.test(document.getElementById('clock').textContent));
  });

  assert.deepEqual(s.errors, []);
});
