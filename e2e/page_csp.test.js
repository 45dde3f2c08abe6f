// The page under the Content-Security-Policy the browser host is to serve it
// with: scripts only from the page's own files and the injected runtime (by
// its hash), styles only from the style sheet (no style attribute in any
// markup the page builds; values set through the style object are allowed),
// images from the page and data:, connections to the page's own origin. The
// page must work through its main paths without a single violation.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startSession, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

test('the page works under a strict Content-Security-Policy', { skip, timeout: 300000 }, async (t) => {
  const s = await startSession(t, 'latency = 5ms..40ms\nstories-every = off\n', {
    beforeGoto: async (page) => {
      await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (e) => {
          window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample || ''}`.trim());
        });
      });
      await page.route((url) => url.pathname === '/' || url.pathname === '/index.html', async (route) => {
        const response = await route.fetch();
        const body = await response.text();
        const inline = [...body.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) =>
          `'sha256-${crypto.createHash('sha256').update(m[1]).digest('base64')}'`);
        const csp = [
          "default-src 'none'", `script-src 'self' ${inline.join(' ')}`, "style-src 'self'", "img-src 'self' data:",
          "connect-src 'self'", "font-src 'self'", "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'",
        ].join('; ');
        await route.fulfill({ response, body, headers: { ...response.headers(), 'content-security-policy': csp } });
      });
    },
  });
  const { page } = s;
  await page.waitForSelector('#view .hero');
  await page.waitForSelector('#view .src-tile');
  // Publisher tiles take their hue and cards their entrance delay.
  assert.notEqual(await page.$eval('#view .card .tile', (e) => getComputedStyle(e).backgroundImage), 'none');
  await page.click('[data-go="war"]');
  await until(page, () => document.querySelectorAll('#view [data-open]').length > 0);
  await page.click('#btnSettings');
  await page.click('#themeBtn');
  assert.notEqual(await page.$eval('#themeMenu .swatch', (e) => getComputedStyle(e).backgroundColor), 'rgba(0, 0, 0, 0)');
  await page.click('#themeMenu [data-theme-key="ocean"]');
  for (const tab of ['feed', 'notify', 'about', 'look']) await page.click(`[data-tab="${tab}"]`);
  await page.click('#btnCloseSettings');
  await page.locator('#view .grid .card .card-title').first().click();
  await page.waitForSelector('#readerArticle .reader-end, #readerArticle .empty');
  await page.click('#btnReaderClose');
  await page.fill('#searchInput', 'ukraine');
  await until(page, () => document.querySelector('#view .card[data-open]') &&
    document.getElementById('headTitle').textContent === 'Results for ukraine');
  await page.click('#langSwitch [data-lang="fa"]');
  await page.click('#langSwitch [data-lang="en"]');
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(s.errors, []);
});
