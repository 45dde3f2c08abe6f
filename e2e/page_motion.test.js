// What moves and what the first frame holds: with reduced motion nothing
// loops for ever and the strip stands still; where no backdrop blur is drawn
// the panels over content are near-opaque; a start after the first paints
// the home the page saved, labelled as the saved copy, before any bridge
// call has answered.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';
const CALM = 'latency = 5ms..40ms\nstories-every = off\n';

// Waits `frames` animation frames in the page.
function frames(page, count) {
  return page.evaluate((n) => new Promise((resolve) => {
    const step = () => (n-- > 0 ? requestAnimationFrame(step) : resolve());
    step();
  }), count);
}

test('reduced motion: nothing loops for ever, the strip stands still', { skip, timeout: 120000 }, async (t) => {
  const { page } = await startSession(t, CALM, { beforeGoto: (p) => p.emulateMedia({ reducedMotion: 'reduce' }) });
  await page.waitForSelector('#view .card[data-open]');
  await page.waitForSelector('#tickerTrack .ticker-item');
  await until(page, () => !document.documentElement.classList.contains('booting'));
  const endless = await page.evaluate(() => document.getAnimations()
    .filter((a) => a.playState === 'running' && a.effect.getComputedTiming().iterations === Infinity)
    .map((a) => `${a.animationName} on ${a.effect.target.id || a.effect.target.className}${a.effect.pseudoElement || ''}`));
  assert.deepEqual(endless, []);
  const where = () => page.$eval('#tickerTrack', (e) => getComputedStyle(e).transform);
  const before = await where();
  await frames(page, 20);
  assert.equal(await where(), before);
});

test('where no blur is drawn, the settings panel and notices are near-opaque', { skip, timeout: 120000 }, async (t) => {
  const { page } = await startSession(t, CALM);
  await page.waitForSelector('#view .card[data-open]');
  await page.evaluate(() => document.documentElement.classList.add('flat'));
  const alpha = (selector) => page.$eval(selector, (e) => {
    const m = /rgba?\(([^)]+)\)/.exec(getComputedStyle(e).backgroundColor);
    const parts = m ? m[1].split(/[ ,/]+/).filter(Boolean) : [];
    return parts.length > 3 ? Number(parts[3]) : 1;
  });
  await page.click('#btnSettings');
  assert.ok((await alpha('.settings-panel')) >= 0.95, 'settings panel');
  assert.ok((await alpha('#settingsOverlay')) >= 0.88, 'settings overlay');
  await page.click('#btnCloseSettings');
  await page.click('#view .card [data-save]');
  await page.waitForSelector('.toast');
  assert.ok((await alpha('.toast')) >= 0.95, 'notice');
});

test('a later start paints the saved home first, labelled as the saved copy', { skip, timeout: 120000 }, async (t) => {
  const s = await startSession(t, CALM);
  const { page } = s;
  await page.waitForSelector('#view .card[data-open]');
  await s.callsAfter('SaveFirstScreen', 0, 1);
  const firstTitle = await page.textContent('#view [data-open] [data-tr]');
  // The next start: no bridge call answers until the first frame is looked at.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/bridge/**', async (route) => {
    await held;
    // A call of the page before the reload is gone with it.
    await route.continue().catch(() => {});
  });
  await page.reload({ waitUntil: 'domcontentloaded' });
  const shown = await page.evaluate(() => ({
    stories: document.querySelectorAll('#view [data-open]').length,
    note: document.getElementById('headNote').hidden ? '' : document.getElementById('headNote').textContent,
    text: document.getElementById('view').textContent,
  }));
  release();
  assert.ok(shown.stories > 0, 'stories in the first frame');
  assert.match(shown.note, /Saved copy/);
  assert.ok(shown.text.includes(firstTitle.trim()), 'the same stories');
  await page.unroute('**/bridge/**');
  await until(page, () => !document.getElementById('view').classList.contains('first-screen'));
  await page.waitForSelector('#view .card[data-open]');
  assert.deepEqual(s.errors, []);
});
