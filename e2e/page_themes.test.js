// Themes in the page: every theme's tokens reach the panels, borders and
// text; the war desk's danger accent recolours the chrome but not the
// dialog's tabs; screenshots of home in three themes.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

// Panel, border and text colours of each theme, as the browser computes them.
const THEMES = {
  pelora: ['rgba(28, 9, 11, 0.86)', 'rgba(255, 255, 255, 0.09)', 'rgb(255, 233, 234)'],
  dark: ['rgba(21, 26, 35, 0.9)', 'rgba(255, 255, 255, 0.08)', 'rgb(237, 242, 255)'],
  light: ['rgba(255, 255, 255, 0.9)', 'rgba(17, 24, 39, 0.1)', 'rgb(16, 24, 40)'],
  purple: ['rgba(30, 19, 43, 0.92)', 'rgba(255, 255, 255, 0.08)', 'rgb(240, 230, 255)'],
  pink: ['rgba(43, 19, 33, 0.92)', 'rgba(255, 255, 255, 0.08)', 'rgb(255, 224, 240)'],
  black: ['rgba(0, 0, 0, 0.94)', 'rgba(255, 255, 255, 0.12)', 'rgb(229, 231, 235)'],
  claude: ['rgba(26, 17, 10, 0.92)', 'rgba(255, 255, 255, 0.1)', 'rgb(245, 230, 211)'],
  ocean: ['rgba(10, 31, 46, 0.93)', 'rgba(255, 255, 255, 0.1)', 'rgb(217, 240, 255)'],
  forest: ['rgba(15, 31, 18, 0.93)', 'rgba(255, 255, 255, 0.08)', 'rgb(216, 243, 220)'],
};

const colours = (page) => page.evaluate(() => {
  const bar = getComputedStyle(document.querySelector('.topbar'));
  return [bar.backgroundColor, bar.borderTopColor, getComputedStyle(document.body).color];
});

// The colour a declaration computes to, read from a probe element.
const computed = (page, css) => page.evaluate((value) => {
  const probe = document.createElement('div');
  probe.style.color = value;
  document.body.appendChild(probe);
  const out = getComputedStyle(probe).color;
  probe.remove();
  return out;
}, css);

test('themes', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, 'calm');
  const { page } = s;
  await page.waitForSelector('#view .hero');
  await page.waitForSelector('#view .src-tile');
  // Colours ease in over 0.4 s; the checks read settled values.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });

  await t.test('every theme applies its own panel, border and text colours', async () => {
    await page.click('#btnSettings');
    for (const [key, want] of Object.entries(THEMES)) {
      await page.click('#themeBtn');
      await page.click(`#themeMenu [data-theme-key="${key}"]`);
      assert.equal(await page.getAttribute('html', 'data-theme'), key);
      assert.deepEqual(await colours(page), want, key);
    }
    const seen = new Set(Object.values(THEMES).map((c) => c.join('|')));
    assert.equal(seen.size, 9);
    await page.click('#btnCloseSettings');
  });

  await t.test('screenshots of home in three themes', async () => {
    for (const key of ['pelora', 'light', 'ocean']) {
      await page.click('#btnSettings');
      await page.click('#themeBtn');
      await page.click(`#themeMenu [data-theme-key="${key}"]`);
      await page.click('#btnCloseSettings');
      await keepScreenshot(page, `home-${key}`);
    }
    // Dark themes draw light window-button glyphs.
    assert.equal(await page.$eval('#wf-close', (e) => getComputedStyle(e).color), 'rgb(230, 230, 230)');
  });

  await t.test('the war desk takes the danger accent; the dialog tabs keep the primary', async () => {
    await page.click('#btnSettings');
    await page.click('#themeBtn');
    await page.click('#themeMenu [data-theme-key="pelora"]');
    await page.click('#btnCloseSettings');
    await page.click('[data-go="war"]');
    await until(page, () => document.querySelectorAll('#view .card[data-open]').length > 0);
    assert.equal(await page.getAttribute('body', 'data-accent'), 'danger');
    const danger = await computed(page, '#ff5f6d');
    const active = await page.$eval('.nav-item.active', (e) => getComputedStyle(e).backgroundImage);
    assert.ok(active.includes(danger) && active.includes(await computed(page, '#ff8a94')), active);
    const icon = await page.$eval('#view .sec-title .i', (e) => getComputedStyle(e).color);
    assert.equal(icon, danger);
    const card = page.locator('#view .card[data-open]').first();
    await card.hover();
    const hover = await computed(page, 'color-mix(in srgb, #ff5f6d 55%, transparent)');
    await until(page, (want) => getComputedStyle(document.querySelector('#view .card:hover')).borderTopColor === want, hover);

    await page.click('#btnSettings');
    const tab = await page.$eval('#settingsTabs .nav-tab.active', (e) => getComputedStyle(e).backgroundImage);
    assert.ok(tab.includes(await computed(page, '#e10a17')), tab);
    assert.ok(!tab.includes(danger), tab);
    await page.click('#btnCloseSettings');
  });

  await t.test('the light theme draws dark window-button glyphs', async () => {
    await page.click('#btnSettings');
    await page.click('#themeBtn');
    await page.click('#themeMenu [data-theme-key="light"]');
    await page.click('#btnCloseSettings');
    assert.equal(await page.$eval('#wf-close', (e) => getComputedStyle(e).color), 'rgb(16, 24, 40)');
  });

  assert.deepEqual(s.errors, []);
});
