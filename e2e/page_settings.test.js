// The settings dialog in the page: every control writes through the bridge,
// the theme dropdown by mouse and keyboard, and an unknown stored theme.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, seriousViolations, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

test('settings dialog', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, 'calm');
  const { page, program } = s;
  await page.waitForSelector('#view .hero');
  const settings = async () => (await program.call('GetSettings')).value;
  // The backend's value once the page's last write has landed (a call is
  // logged when the page sends it, before the backend has applied it).
  const stored = async (pick, want, read = settings) => {
    let got;
    for (let i = 0; i < 100; i++) {
      got = pick(await read());
      if (JSON.stringify(got) === JSON.stringify(want)) break;
      await page.waitForTimeout(50);
    }
    return got;
  };
  const since = (name, n, count) => s.callsAfter(name, n, count);

  await t.test('the dialog opens with "," and closes with Escape, the button and the dimmed area', async () => {
    await page.keyboard.press(',');
    await page.waitForSelector('#settingsOverlay:not([hidden])');
    assert.equal(await page.getAttribute('.settings-panel', 'role'), 'dialog');
    assert.equal(await page.getAttribute('.settings-panel', 'aria-modal'), 'true');
    assert.deepEqual(await seriousViolations(page), []);
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#settingsOverlay'));
    await page.click('#btnSettings');
    await page.click('#btnCloseSettings');
    assert.ok(await page.isHidden('#settingsOverlay'));
    await page.click('#btnSettings');
    await page.mouse.click(30, 400);
    assert.ok(await page.isHidden('#settingsOverlay'));
  });

  await t.test('the refresh slider sends every step', async () => {
    await page.click('#btnSettings');
    const n = s.callsOf('SetSetting').length;
    const m = s.callsOf('SetRefreshInterval').length;
    await page.focus('.slider[data-key="refreshInterval"]');
    for (let i = 0; i < 7; i++) await page.keyboard.press('ArrowRight');
    const steps = [120, 150, 180, 210, 240, 270, 300];
    assert.deepEqual(await since('SetSetting', n, 7), steps.map((v) => ['refreshInterval', String(v)]));
    assert.deepEqual(await since('SetRefreshInterval', m, 7), steps.map((v) => [v]));
    assert.equal(await page.textContent('.slider[data-key="refreshInterval"] + .slider-val'), '300s');
    assert.equal(await stored((x) => x.refreshInterval, 300), 300);

    const k = s.callsOf('SetSetting').length;
    await page.focus('.slider[data-key="perCategory"]');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await since('SetSetting', k, 1), [['perCategory', '72']]);
  });

  await t.test('every switch writes its new value', async () => {
    const table = [['showImages', 'false'], ['dataSaver', 'true'], ['autoRefresh', 'false'], ['translateNews', 'false']];
    for (const [key, value] of table) {
      const n = s.callsOf('SetSetting').length;
      await page.click(`.switch[data-key="${key}"]`);
      assert.deepEqual(await since('SetSetting', n, 1), [[key, value]]);
      assert.equal(await page.getAttribute(`.switch[data-key="${key}"]`, 'aria-checked'), value);
    }
    const want = [false, true, false, false];
    assert.deepEqual(await stored((x) => [x.showImages, x.dataSaver, x.autoRefresh, x.translateNews], want), want);
    // Auto refresh off: the pill reads offline.
    assert.equal(await page.textContent('#livePillText'), 'OFFLINE');
  });

  await t.test('alerts send the whole set; the gap slider sends 1 for an empty value', async () => {
    await page.click('[data-tab="notify"]');
    const n = s.callsOf('SetNotification').length;
    await page.click('.switch[data-key="notifyEnabled"]');
    await page.$eval('.slider[data-key="notifyMinInterval"]', (el) => {
      Object.defineProperty(el, 'value', { get: () => '', configurable: true });
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.focus('.slider[data-key="notifyMaxPerDay"]');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await since('SetNotification', n, 3), [[true, true, 5, 12], [true, true, 1, 12], [true, true, 1, 11]]);
    assert.equal(await page.textContent('.slider[data-key="notifyMinInterval"] + .slider-val'), '1m');
    const want = { notifyEnabled: true, notifyBreakingOnly: true, notifyMinInterval: 1, notifyMaxPerDay: 11 };
    const notification = async () => (await program.call('GetNotification')).value;
    assert.deepEqual(await stored((x) => x, want, notification), want);

    await page.click('#btnTestToast');
    const args = s.callsOf('NotifyTest').pop().args;
    assert.equal(args[0], 'Pelora News');
    assert.equal(args[1], 'Raise a desktop notification for an important new story, with its photograph.');
    await page.waitForSelector('.toast.error, .toast.success');
  });

  await t.test('feeds and about tabs', async () => {
    await page.click('[data-tab="feed"]');
    const health = (await program.call('SourceHealth')).value;
    assert.equal(await page.locator('#settingsBody .h-row').count(), health.length);
    await page.click('[data-tab="about"]');
    assert.equal(await page.textContent('#settingsBody .chip.on'), '1.0.2');
    await page.click('#btnClearCache');
    await page.waitForSelector('.toast.success >> text=Image cache cleared');
    assert.ok(s.callsOf('RebuildCache').length >= 1);
  });

  await t.test('the theme dropdown by mouse', async () => {
    await page.click('[data-tab="look"]');
    await page.click('#themeBtn');
    assert.equal(await page.getAttribute('#themeBtn', 'aria-expanded'), 'true');
    assert.equal(await page.locator('#themeMenu[role="listbox"] [role="option"]').count(), 9);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.themeKey), 'pelora');
    const n = s.callsOf('SetSetting').length;
    await page.click('#themeMenu [data-theme-key="ocean"]');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'ocean');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'ocean');
    assert.deepEqual(await since('SetSetting', n, 1), [['theme', 'ocean']]);
    assert.equal(await page.locator('#themeMenu').count(), 0);
    assert.equal((await page.textContent('#themeBtn')).trim(), 'Ocean');
    // A click outside closes an open list.
    await page.click('#themeBtn');
    await page.click('.settings-head h2');
    assert.equal(await page.locator('#themeMenu').count(), 0);
  });

  await t.test('the theme dropdown by keyboard', async () => {
    await page.focus('#themeBtn');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.themeKey), 'ocean');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'forest');
    assert.equal(await page.locator('#themeMenu').count(), 0);
    assert.equal(await stored((x) => x.theme, 'forest'), 'forest');
    await page.focus('#themeBtn');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#themeMenu').count(), 0);
  });

  await t.test('an unknown stored theme shows Pelora', async () => {
    await program.call('SetSetting', 'theme', 'no-such-theme');
    await page.reload();
    await page.waitForSelector('#view .hero');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'pelora');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'pelora');
    await page.click('#btnSettings');
    assert.equal((await page.textContent('#themeBtn')).trim(), 'Pelora');
    await page.click('#themeBtn');
    assert.equal(await page.getAttribute('#themeMenu [data-theme-key="pelora"]', 'aria-selected'), 'true');
  });

  assert.deepEqual(s.errors, []);
});
