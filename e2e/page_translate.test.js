// Translation into Persian through the simulated world's providers: desk
// headlines, summaries and the ticker; a long real story in the reader with
// its blocks intact and a hostile translated piece shown as inert text; the
// same Persian after a restart with the network gone; and each provider
// failing in turn.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { worldFor, programFor, startWorld, startProgram, freshFolder, ROOT } = require('./harness.js');
const { openPage, recordAnswers, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';
const STORY = path.join(ROOT, '..', 'shared', 'data', 'articles', 'mozilla-readability', 'test', 'test-pages',
  'guardian-1', 'expected.html');
const HOSTILE_PIECE = 'This paragraph comes back from the translator with markup in it.';
const HOSTILE_TRANSLATION = '<script>window.__pwned = 1</script><img src=x onerror="window.__pwned = 2"> ' +
  '<p onclick="window.__pwned = 3">\u0645\u062a\u0646</p><h2>\u062a\u06cc\u062a\u0631</h2>';

// The simulated world writes Latin letters in Persian script: a translated
// text has Persian letters and no Latin ones.
const PERSIAN = /[\u0600-\u06FF]/;
const LATIN = /[A-Za-z]/;
const isPersian = (s) => PERSIAN.test(s) && !LATIN.test(s);

// A story in the extractor's block vocabulary, built from another extractor's
// output of a real page (in the browser, whose parser reads it).
async function storyBody(page) {
  const html = fs.readFileSync(STORY, 'utf8');
  return page.evaluate((source) => {
    const doc = new DOMParser().parseFromString(source, 'text/html');
    const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
    const blocks = [];
    for (const el of doc.querySelectorAll('p, h2, h3, h4, blockquote, li, pre, figcaption')) {
      const text = el.textContent.replace(/\s+/g, ' ').trim();
      if (!text) continue;
      const tag = el.tagName.toLowerCase();
      if (tag === 'li') blocks.push('<p>&bull; ' + esc(text) + '</p>');
      else if (tag === 'figcaption') blocks.push("<p class='cap'>" + esc(text) + '</p>');
      else blocks.push('<' + tag + '>' + esc(text) + '</' + tag + '>');
    }
    return blocks;
  }, html);
}

// An ArticleRead as the reader would answer it.
function articleRead(link, title, content) {
  return {
    url: link, finalUrl: link, title, description: 'The state of the union in one long read.',
    siteName: 'The Guardian', author: '', published: '', leadImage: '', imageKey: '', content,
    wordCount: 1200, readMinutes: 6, readable: true, resolved: false,
  };
}

test('Persian through the providers, in the reader, and offline after a restart',
  { skip, timeout: 300000 }, async (t) => {
    const data = freshFolder('pelora-translate-');
    t.after(() => fs.rmSync(data, { recursive: true, force: true }));
    // A translation a provider might send back: markup and script.
    fs.mkdirSync(path.join(data, 'PeloraNews'), { recursive: true });
    fs.writeFileSync(path.join(data, 'PeloraNews', 'translate.json'),
      JSON.stringify({ ['en|fa|' + HOSTILE_PIECE]: HOSTILE_TRANSLATION }));

    const world = await worldFor(t, 'calm');
    const program = await startProgram(world, { data, settings: { lang: 'fa' } });
    t.after(() => program.stop());
    let browser = await openPage(program.url);
    t.after(() => browser.close());
    let { page } = browser;
    const batches = recordAnswers(page, 'TranslateBatch');
    let heroTitle = '';

    await t.test('desk headlines, summaries and the ticker come back in Persian', async () => {
      await page.waitForSelector('#view .hero');
      await until(page, () => /[\u0600-\u06FF]/.test(document.querySelector('#view .hero .hero-title').textContent) &&
        !/[A-Za-z]/.test(document.querySelector('#view .hero .hero-title').textContent));
      heroTitle = await page.textContent('#view .hero .hero-title');
      const summary = await page.$('#view .hero .hero-sum');
      if (summary) await until(page, () => !/[A-Za-z]/.test(document.querySelector('#view .hero .hero-sum').textContent));
      await until(page, () => Array.from(document.querySelectorAll('#tickerTrack .ticker-title'))
        .some((el) => /[\u0600-\u06FF]/.test(el.textContent) && !/[A-Za-z]/.test(el.textContent)));
      const shown = await page.$$eval('#view [data-tr]', (els) => els.map((e) => e.textContent));
      assert.ok(shown.filter(isPersian).length >= 5, `Persian texts in the view: ${shown.filter(isPersian).length}`);
      assert.ok(batches.length >= 1);
      for (const b of batches) {
        assert.equal(b.value.length, b.args[0].length);
        b.value.forEach((fa, i) => {
          const en = b.args[0][i];
          // Long enough, Latin texts are translated; the others come back as sent.
          if (Array.from(en.trim()).length >= 12 && (en.match(/[A-Za-z0-9]/g) || []).length >= 9) {
            assert.ok(PERSIAN.test(fa), `"${en}" came back as "${fa}"`);
          }
        });
      }
      await keepScreenshot(page, 'translate-home');
    });

    await t.test('a long real story keeps its blocks, and a hostile piece shows as text', {
      skip: fs.existsSync(STORY) ? false : 'the shared data folder is absent',
    }, async () => {
      const blocks = await storyBody(page);
      assert.ok(blocks.length > 20);
      blocks.splice(3, 0, '<p>' + HOSTILE_PIECE + '</p>');
      const content = blocks.join('');
      // The reader's answer is given here, so that its body is a long real
      // story with a hostile piece in it.
      await page.route('**/bridge/OpenArticleWithTitle', (route) => {
        const [link, title] = JSON.parse(route.request().postData() || '[]');
        route.fulfill({ status: 200, contentType: 'application/json',
          body: JSON.stringify(articleRead(link, title, content)) });
      });
      const readers = recordAnswers(page, 'TranslateReader');
      await page.click('#view .hero');
      await page.waitForSelector('#readerArticle .reader-body', { timeout: 60000 });
      assert.equal(readers.length, 1);
      const tr = readers[0].value;
      assert.ok(tr.bodyChunks > 20, `bodyChunks ${tr.bodyChunks}`);
      assert.equal(tr.bodyDone, tr.bodyChunks);
      assert.equal(tr.bodyCached, true);
      assert.ok(isPersian(tr.title), tr.title);

      // Every block came back with its own tags, in order.
      const shape = (html) => html.match(/<\/?(p|h[234]|pre|blockquote)( class='cap')?>/g);
      assert.deepEqual(shape(tr.body), shape(content));
      const rendered = await page.$$eval('#readerArticle .reader-body > *', (els) => els.map((e) => e.tagName));
      assert.equal(rendered.length, blocks.length);
      const texts = await page.$$eval('#readerArticle .reader-body > p', (els) => els.map((e) => e.textContent));
      assert.ok(texts.filter((x) => isPersian(x.replace(/[^\p{L}]/gu, ''))).length > 20);

      // The hostile piece: visible as text, no element, no script run.
      assert.equal(await page.$$eval('#readerArticle .reader-body script, #readerArticle .reader-body img',
        (els) => els.length), 0);
      assert.equal(await page.$$eval('#readerArticle .reader-body [onclick]', (els) => els.length), 0);
      const hostile = texts.find((x) => x.includes('<script>'));
      assert.ok(hostile && hostile.includes('<img src=x onerror='), hostile);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.isHidden('#readerArticle .r-note'), true);
      await keepScreenshot(page, 'translate-reader-long-story');
      await page.evaluate(() => document.getElementById('readerScroll').scrollTo(0, 1400));
      await keepScreenshot(page, 'translate-reader-hostile-piece');
      await page.unroute('**/bridge/OpenArticleWithTitle');
    });

    await t.test('after a restart with the network gone, the same Persian from the cache', async () => {
      assert.ok(heroTitle, 'the first part found a translated headline');
      await browser.close();
      await program.stop();
      const cache = JSON.parse(fs.readFileSync(path.join(data, 'PeloraNews', 'translate.json'), 'utf8'));
      assert.ok(Object.values(cache).includes(heroTitle));

      const offline = await startWorld('offline');
      t.after(() => offline.stop());
      const again = await startProgram(offline, { data });
      t.after(() => again.stop());
      browser = await openPage(again.url);
      page = browser.page;
      await page.waitForSelector('#view .hero');
      await until(page, (want) => document.querySelector('#view .hero .hero-title').textContent === want, heroTitle);
      await until(page, () => Array.from(document.querySelectorAll('#tickerTrack .ticker-title'))
        .some((el) => /[\u0600-\u06FF]/.test(el.textContent) && !/[A-Za-z]/.test(el.textContent)));
      await keepScreenshot(page, 'translate-offline-restart');
    });
  });

// Provider failures through the scenario's knobs, one more provider failing
// in each round: the translation comes from the next one, and only when all
// four fail does the English stay.
test('each provider failing in turn', { skip, timeout: 300000 }, async (t) => {
  const sections = [
    '[translate.googleapis.com]\nstatus = 503\n',
    '[translate.google.com]\nfail = reset\n',
    '[clients5.google.com]\nstatus = 403\n',
    '[api.mymemory.translated.net]\nfail = refuse\n',
  ];
  const texts = ['Ministers meet in Geneva to discuss the ceasefire', 'Short', 'Storm hits the coast tonight'];
  for (let failing = 0; failing <= sections.length; failing++) {
    await t.test(`${failing} of 4 failing`, async (tt) => {
      const world = await worldFor(tt, 'latency = 5ms\n' + sections.slice(0, failing).join(''));
      const program = await programFor(tt, world);
      const batch = (await program.call('TranslateBatch', texts, 'fa')).value;
      const reader = (await program.call('TranslateReader', texts[0], '',
        '<h2>' + texts[2] + '</h2><p>' + texts[0] + '. The talks go on.</p>', 'fa')).value;
      if (failing < 4) {
        assert.ok(isPersian(batch[0]) && isPersian(batch[2]), JSON.stringify(batch));
        assert.equal(batch[1], 'Short');
        assert.equal(reader.bodyDone, 2);
        assert.match(reader.body, /^<h2>[^A-Za-z<]+<\/h2><p>[^A-Za-z<]+<\/p>$/);
      } else {
        assert.deepEqual(batch, texts);
        assert.equal(reader.bodyChunks, 2);
        assert.equal(reader.bodyDone, 0);
        assert.equal(reader.title, texts[0]);
      }
    });
  }
});
