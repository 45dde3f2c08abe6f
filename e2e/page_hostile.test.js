// Hostile feed content in the page: one outlet's feed (served over plain HTTP,
// so a small proxy in front of the simulated world can replace it) carries
// script tags, event-handler attributes and javascript: links in its titles
// and summaries. The page must show whatever reaches it as inert text.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { startSession, recordAnswers, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';
const HOSTILE_HOST = 'rss.cnn.com';

function hostileFeed() {
  const now = Date.now();
  const item = (i, title, summary) => `<item>
<title>${title}</title>
<link>http://edition.cnn.com/hostile/story-${i}</link>
<guid>http://edition.cnn.com/hostile/story-${i}</guid>
<description>${summary}</description>
<pubDate>${new Date(now - i * 1000).toUTCString()}</pubDate>
</item>`;
  const x = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return `<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>CNN</title><link>http://edition.cnn.com</link><description>World</description>
${item(1, x('Geneva talks <script>window.__pwned="title-script"</script> resume after a long night'),
    x('Delegates <img src=x onerror="window.__pwned=\'summary-img\'"> met in Geneva until dawn.'))}
${item(2, x('Geneva summit "><img src=x onerror=window.__pwned=\'attr\'> opens with a pledge'),
    x('<a href="javascript:window.__pwned=\'link\'">Read more</a> about the Geneva pledge <b onmouseover="window.__pwned=1">here</b>.'))}
${item(3, 'Geneva &lt;b onclick="window.__pwned=\'click\'"&gt;observers&lt;/b&gt; report calm &amp; order',
    '<![CDATA[<p>Observers in Geneva <iframe src="javascript:window.__pwned=\'frame\'"></iframe> said \'all quiet\'.</p>]]>')}
</channel></rss>`;
}

// A proxy for plain HTTP that answers the hostile outlet itself and relays
// everything else (plain requests and CONNECT tunnels) to the simulated world.
function startFrontProxy(world) {
  const up = new URL(world.proxy);
  const server = http.createServer((req, res) => {
    let target;
    try { target = new URL(req.url); } catch { res.writeHead(400); res.end(); return; }
    if (target.hostname === HOSTILE_HOST) {
      res.writeHead(200, { 'Content-Type': 'application/rss+xml; charset=utf-8' });
      res.end(hostileFeed());
      return;
    }
    const relay = http.request({ host: up.hostname, port: up.port, method: req.method, path: req.url, headers: req.headers },
      (r) => { res.writeHead(r.statusCode, r.headers); r.pipe(res); });
    relay.on('error', () => { res.destroy(); });
    req.pipe(relay);
  });
  server.on('connect', (req, socket, head) => {
    const tunnel = net.connect(Number(up.port), up.hostname, () => {
      tunnel.write(`CONNECT ${req.url} HTTP/1.1\r\nHost: ${req.url}\r\n\r\n`);
      if (head && head.length) tunnel.write(head);
      socket.pipe(tunnel);
      tunnel.pipe(socket);
    });
    tunnel.on('error', () => socket.destroy());
    socket.on('error', () => tunnel.destroy());
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('hostile feed content stays inert text', { skip, timeout: 300000 }, async (t) => {
  let front;
  t.after(() => front && front.close());
  const s = await startSession(t, 'calm', {
    programWorld: async (world) => {
      front = await startFrontProxy(world);
      return { ...world, proxy: `http://127.0.0.1:${front.address().port}` };
    },
  });
  const { page } = s;
  const loads = recordAnswers(page, 'LoadCategory');
  const scripts = await page.evaluate(() => document.scripts.length);
  await page.waitForSelector('#view .hero');
  await until(page, () => document.querySelectorAll('#view [data-open]').length > 20);

  const home = loads.filter((l) => l.args[0] === 'home').pop().value.articles;
  const hostile = home.filter((a) => /Geneva/.test(a.title));
  assert.ok(hostile.length >= 2, `the hostile stories reached the desk: ${hostile.map((a) => a.title)}`);

  for (const a of hostile) {
    const el = page.locator(`#view [data-open="${a.id}"]`).first();
    if (!(await el.count())) continue;
    const title = await el.locator('[data-tr]').first().textContent();
    assert.equal(title, a.title, 'the title is shown exactly as text');
  }
  // Open and save one, so the reader shell and the saved list render it too.
  const first = page.locator(`#view [data-open="${hostile[0].id}"]`).first();
  await first.locator('[data-tr]').first().click();
  await page.waitForSelector('#reader:not([hidden])');
  assert.equal(await page.textContent('#readerHost'), hostile[0].source);
  await page.waitForSelector('#readerArticle .reader-end, #readerArticle .empty');
  await page.click('#btnReaderClose');
  await page.fill('#searchInput', 'Geneva');
  await until(page, () => document.getElementById('headTitle').textContent === 'Results for Geneva');

  const inert = await page.evaluate(() => ({
    pwned: window.__pwned,
    handlers: document.querySelectorAll('[onerror],[onclick],[onload],[onmouseover]').length,
    jsLinks: document.querySelectorAll('[href^="javascript:" i],[src^="javascript:" i]').length,
    frames: document.querySelectorAll('iframe').length,
    scripts: document.scripts.length,
    stray: document.querySelectorAll('#view img:not(.thumb img), #sidebarNav img, #tickerTrack img').length,
  }));
  assert.deepEqual(inert, { pwned: undefined, handlers: 0, jsLinks: 0, frames: 0, scripts, stray: 0 });
  assert.deepEqual(s.errors, []);
});
