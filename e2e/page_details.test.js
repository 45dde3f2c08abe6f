// Small things people see, in a real browser over a stormy simulated world:
// the twelve cards of a grid fill their rows at every window width, and a
// source's failure reason cut short in the feed list says so with an
// ellipsis and keeps its whole text as the tooltip.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

test('grids without holes and cut reasons with an ellipsis', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, 'storm');
  const { page } = s;
  await page.waitForSelector('#view .hero');

  await t.test('twelve cards fill their rows from 1100 to 3000 pixels', async () => {
    for (const width of [1100, 1280, 1600, 1920, 2560, 3000]) {
      await page.setViewportSize({ width, height: 900 });
      const rows = await page.$$eval('#view .sec .grid', ([grid]) => {
        const byTop = {};
        for (const card of grid.querySelectorAll('.card')) {
          const top = Math.round(card.getBoundingClientRect().top);
          byTop[top] = (byTop[top] || 0) + 1;
        }
        return Object.values(byTop);
      });
      assert.equal(rows.reduce((a, b) => a + b, 0), 12, `${width} px`);
      assert.ok(rows.every((n) => n === rows[0]), `${width} px: rows of ${rows.join(', ')} cards`);
      if (width === 1920) await keepScreenshot(page, 'home-1920');
    }
    await page.setViewportSize({ width: 1280, height: 788 });
  });

  await t.test('a failure reason cut short ends with an ellipsis and keeps its whole text', async () => {
    await page.click('#btnSettings');
    await page.click('[data-tab="feed"]');
    await until(page, () => document.querySelector('#settingsBody .h-row.bad .h-info[title]'), undefined, 60000);
    const cut = await page.$$eval('#settingsBody .h-row.bad .h-info', (els) => els.map((e) => ({
      shown: e.textContent, whole: e.getAttribute('title'),
    })));
    for (const { shown, whole } of cut) {
      if (!whole) {
        assert.ok([...shown].length <= 34, shown);
        continue;
      }
      assert.ok(shown.endsWith('…'), shown);
      assert.ok(whole.startsWith(shown.slice(0, -1)), `${shown} is the start of ${whole}`);
      assert.equal([...shown.slice(0, -1).trimEnd()].length <= 34, true);
    }
    await keepScreenshot(page, 'settings-feeds');
    await page.click('#btnCloseSettings');
  });

  assert.deepEqual(s.errors, []);
});
