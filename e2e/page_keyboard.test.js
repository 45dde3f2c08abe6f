// The page by keyboard in a real browser over the simulated world: Tab and
// Shift+Tab stay inside an open dialog, Escape gives focus back to where the
// dialog was opened from (also when the view was drawn again meanwhile), and
// the moving breaking strip is one tab stop whose focused story stands still
// in view.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const SCENARIO = `latency = 5ms..40ms
stories-every = off
`;

// What has focus: its id or first class, and the story it stands for.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { key: el.id || el.classList[0] || el.tagName, story: el.getAttribute('data-open') || '' };
});

// Presses `key` `n` times; answers whether focus stayed inside `selector` each time.
async function pressInside(page, key, n, selector) {
  const outside = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    const inside = await page.evaluate((sel) => {
      const el = document.activeElement;
      return !!el.closest(sel) || !!el.closest('#themeMenu');
    }, selector);
    if (!inside) outside.push((await focused(page)).key);
  }
  return outside;
}

test('keyboard', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, SCENARIO);
  const { page } = s;
  await page.waitForSelector('#view .hero');
  await until(page, () => document.querySelectorAll('#tickerTrack .ticker-item[data-open]').length > 3);

  await t.test('Tab and Shift+Tab cycle inside the settings dialog; Escape returns to the gear', async () => {
    await page.focus('#btnSettings');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#settingsOverlay:not([hidden])');
    assert.deepEqual(await pressInside(page, 'Tab', 40, '.settings-panel'), []);
    assert.deepEqual(await pressInside(page, 'Shift+Tab', 40, '.settings-panel'), []);
    // The page under the dialog cannot take focus.
    assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#settingsOverlay'));
    assert.equal((await focused(page)).key, 'btnSettings');
  });

  await t.test('Escape on the open theme list closes the list and keeps the dialog', async () => {
    await page.click('#btnSettings');
    await page.focus('#themeBtn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#themeMenu');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#themeMenu').count(), 0);
    assert.ok(await page.isVisible('#settingsOverlay'));
    assert.equal((await focused(page)).key, 'themeBtn');
    // Tab from the list goes on inside the dialog.
    await page.keyboard.press('Enter');
    await page.waitForSelector('#themeMenu');
    assert.deepEqual(await pressInside(page, 'Tab', 3, '.settings-panel'), []);
    assert.equal(await page.locator('#themeMenu').count(), 0);
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#settingsOverlay'));
  });

  // Closing the reader draws the view again (the story shows as read), so
  // focus goes back to the same story's new card.
  await t.test('the reader keeps Tab inside; Escape returns to the story that opened it', async () => {
    const card = page.locator('#view .grid .card[data-open]').nth(2);
    const id = await card.getAttribute('data-open');
    await card.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('#reader:not([hidden])');
    assert.equal((await focused(page)).key, 'btnBack');
    assert.deepEqual(await pressInside(page, 'Tab', 12, '#reader'), []);
    assert.deepEqual(await pressInside(page, 'Shift+Tab', 12, '#reader'), []);
    // "/" does not reach the search field under the reader.
    await page.keyboard.press('/');
    assert.notEqual((await focused(page)).key, 'searchInput');
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#reader'));
    assert.deepEqual(await focused(page), { key: 'card', story: id });

    // Settings opened with "," from a story returns there too.
    await page.keyboard.press(',');
    await page.waitForSelector('#settingsOverlay:not([hidden])');
    await page.keyboard.press('Escape');
    assert.deepEqual(await focused(page), { key: 'card', story: id });
  });

  await t.test('the breaking strip is one tab stop, held still with its focused story in view', async () => {
    await page.focus('#btnSettings');
    const stops = [];
    for (let i = 0; i < 2; i++) {
      await page.keyboard.press('Tab');
      stops.push((await focused(page)).key);
    }
    // From the gear: one stop in the strip, then the sidebar.
    assert.deepEqual(stops, ['ticker-item', 'nav-item']);
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused(page)).key, 'ticker-item');

    const inView = () => page.evaluate(() => {
      const el = document.activeElement;
      const box = el.closest('.ticker-viewport').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.left >= box.left && r.right <= box.right;
    });
    const offset = () => page.evaluate(() => getComputedStyle(document.getElementById('tickerTrack')).transform);
    assert.ok(await inView(), 'the focused story is inside the strip');
    const held = () => page.evaluate(() => document.getElementById('tickerTrack').classList.contains('held'));
    assert.equal(await held(), true);
    const still = await offset();
    await page.waitForTimeout(600);
    assert.equal(await offset(), still, 'the track does not move under focus');

    // The arrow keys walk the stories; each one focused is brought into view.
    const first = (await focused(page)).story;
    await page.keyboard.press('End');
    assert.ok(await inView(), 'the last story is inside the strip');
    const last = (await focused(page)).story;
    assert.notEqual(last, first);
    await page.keyboard.press('ArrowLeft');
    assert.ok(await inView());
    await page.keyboard.press('Home');
    assert.ok(await inView());
    assert.equal(await page.locator('#tickerTrack [tabindex="0"]').count(), 1);
    await keepScreenshot(page, 'ticker-focus');

    // Enter opens the story; Escape comes back to it, still in view.
    const opened = (await focused(page)).story;
    await page.keyboard.press('Enter');
    await page.waitForSelector('#reader:not([hidden])');
    await page.keyboard.press('Escape');
    assert.deepEqual(await focused(page), { key: 'ticker-item', story: opened });
    assert.ok(await inView());

    // Leaving the strip lets it move on.
    await page.keyboard.press('Tab');
    assert.equal(await held(), false);
  });

  await t.test('in Persian the arrows follow the reading direction', async () => {
    await page.click('#langSwitch [data-lang="fa"]');
    await page.focus('#btnSettings');
    await page.keyboard.press('Tab');
    assert.equal((await focused(page)).key, 'ticker-item');
    const index = () => page.evaluate(() => [...document.querySelectorAll('#tickerTrack .ticker-copy:first-child .ticker-item')]
      .indexOf(document.activeElement));
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await index(), 1);
    await keepScreenshot(page, 'ticker-focus-fa');
    await page.keyboard.press('Tab');
    await page.click('#langSwitch [data-lang="en"]');
  });

  assert.deepEqual(s.errors, []);
});
