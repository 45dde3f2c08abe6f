// Other servers on 127.0.0.1 are the same site to the browser, which sends
// them the program's cookie: a page served from another local port must not
// be able to drive the program (no-CORS text/plain fetches, plain form posts,
// event streams). The page itself keeps working under its
// Content-Security-Policy.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startSession, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

// The hostile page: every request it can make without a CORS preflight.
function hostilePage(target) {
  return `<!doctype html><html><body>
<iframe name="sink"></iframe>
<form id="quit" method="POST" action="${target}/bridge/WinQuit" enctype="text/plain" target="sink">
<input name='["x' value='"]'></form>
<script>
window.results = {};
const post = (name, body, type) => fetch('${target}/bridge/' + name, {
  method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': type }, body,
}).then(() => 'sent', (e) => 'refused: ' + e.message);
(async () => {
  results.lang = await post('SetSetting', '["lang","fa"]', 'text/plain');
  results.save = await post('SaveArticle',
    JSON.stringify([{ id: '666', title: 'Planted story', link: 'https://evil.example/', source: 'Evil',
      sourceId: 'evil', published: '2026-01-01T00:00:00Z', breaking: false, hasImage: false }]),
    'application/x-www-form-urlencoded');
  results.events = await new Promise((resolve) => {
    const es = new EventSource('${target}/events', { withCredentials: true });
    es.onopen = () => { es.close(); resolve('open'); };
    es.onerror = () => { es.close(); resolve('refused'); };
  });
  document.getElementById('quit').submit();
  document.querySelector('iframe').onload = () => { results.done = true; };
})();
</script></body></html>`;
}

test('another local port cannot drive the program; the page works under its policy', { skip, timeout: 240000 },
  async (t) => {
    const s = await startSession(t, 'calm');
    const { page, program } = s;
    const cspErrors = [];
    page.on('console', (m) => { if (/Content.Security.Policy/i.test(m.text())) cspErrors.push(m.text()); });
    await page.waitForSelector('#view .hero');
    await until(page, () => document.querySelectorAll('#view [data-open]').length > 10);
    assert.deepEqual(s.errors, []);

    const seen = [];
    const evil = http.createServer((req, res) => {
      seen.push(req.url);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(hostilePage(program.base));
    });
    await new Promise((resolve) => evil.listen(0, '127.0.0.1', resolve));
    t.after(() => evil.close());

    // The same browser, cookie in hand, visits the other local server.
    const other = await page.context().newPage();
    await other.goto(`http://127.0.0.1:${evil.address().port}/`);
    await other.waitForFunction(() => window.results && window.results.done, null, { timeout: 30000 });
    const results = await other.evaluate(() => window.results);
    assert.equal(results.events, 'refused');

    // Nothing changed, nothing was saved, and the program still answers.
    assert.equal((await program.call('GetSettings')).value.lang, 'en');
    assert.deepEqual((await program.call('ListSaved')).value, []);
    assert.equal((await program.call('AppVersion')).value, '1.0.2');
    assert.deepEqual(cspErrors, []);
  });
