// The program stops while its page stays open in the browser: the page says
// so once, in place of the view, with how to start it again (in both
// languages), the pill reads STOPPED, and nothing talks of a network fault.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, keepScreenshot, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const STOPPED = { en: 'Pelora News has stopped', fa: 'اخبار پلورا متوقف شده است' };

// Everything the page says: view, notices, pill and the sources' note.
const said = (page) => page.evaluate(() => ({
  view: document.getElementById('view').innerText,
  notices: [...document.querySelectorAll('#toastHost .toast')].map((e) => e.innerText),
  pill: document.getElementById('livePillText').textContent,
  all: document.body.innerText,
}));

test('a program that stopped is said once, with how to start it again', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, 'latency = 5ms..40ms\nstories-every = off\n');
  const { page, program } = s;
  await page.waitForSelector('#view .hero');
  // The notices of the start have gone, so every notice after this is new.
  await until(page, () => !document.querySelector('#toastHost .toast'));
  await program.stop();

  await t.test('the next desk says the program stopped, once', async () => {
    await page.click('[data-go="world"]');
    await until(page, () => document.getElementById('livePillText').textContent === 'STOPPED');
    const now = await said(page);
    assert.equal(now.all.split(STOPPED.en).length - 1, 1, now.all);
    assert.match(now.view, /Start Pelora News again \(pelora-news --serve\) and open the address it prints/);
    assert.deepEqual(now.notices, []);
    assert.doesNotMatch(now.all, /Failed to fetch|Could not load this desk|OFFLINE|offline/);
    assert.ok(await page.isHidden('#viewFoot'));
    await keepScreenshot(page, 'program-stopped');
  });

  await t.test('other desks, a refresh and the live poll say no more', async () => {
    await page.click('[data-go="tech"]');
    await page.click('#btnRefresh');
    await until(page, () => !document.getElementById('btnRefresh').classList.contains('spinning'));
    const now = await said(page);
    assert.equal(now.all.split(STOPPED.en).length - 1, 1);
    assert.deepEqual(now.notices, []);
  });

  await t.test('in Persian too', async () => {
    await page.click('#langSwitch [data-lang="fa"]');
    const now = await said(page);
    assert.equal(now.all.split(STOPPED.fa).length - 1, 1, now.all);
    assert.match(now.view, /pelora-news --serve/);
    assert.equal(now.pill, 'متوقف');
    await keepScreenshot(page, 'program-stopped-fa');
  });

  assert.deepEqual(s.errors, []);
});
