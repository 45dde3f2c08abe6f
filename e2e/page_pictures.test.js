// Photographs in a real browser over the simulated world: the first load
// downloads, shrinks and shows the stories' pictures from the program's own
// "/img/" (the browser never contacts an outlet); after "Rebuild cache" a
// reload brings them back; a restart with the world offline shows them again
// from the data folder alone.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startWorld, startProgram } = require('./harness');
const { openPage, until, keepScreenshot, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

// Every thumbnail of the view that has a picture shows its photograph.
function allPhotosShown() {
  const holders = [...document.querySelectorAll('#view [data-img]')];
  return holders.length > 0 && holders.every((h) => {
    const img = h.querySelector('img');
    return img && img.classList.contains('loaded') && img.complete && img.naturalWidth > 0;
  });
}

// The view's thumbnails: the picture's address, the img's source and size.
function thumbnails(page) {
  return page.$$eval('#view [data-img]', (els) => els.map((h) => {
    const img = h.querySelector('img');
    return { url: h.getAttribute('data-img'), src: img.getAttribute('src'), width: img.naturalWidth, height: img.naturalHeight };
  }));
}

// Opens the page and keeps every address the browser asks for.
async function openRecorded(url) {
  const browser = await openPage(url);
  browser.hosts = new Set();
  browser.page.on('request', (req) => browser.hosts.add(new URL(req.url()).host));
  return browser;
}

test('cards show photographs after the first load, after a rebuild, and from disk with the world offline',
  { skip, timeout: 400000 }, async (t) => {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'pelora-e2e-'));
    t.after(() => fs.rmSync(data, { recursive: true, force: true }));
    let world = await startWorld('calm');
    t.after(() => world.stop());
    let program = await startProgram(world, { data });
    t.after(() => program.stop());
    let browser;
    t.after(() => browser && browser.close());

    // First load: pictures come through the program and are shrunk to fit 640.
    browser = await openRecorded(program.url);
    await browser.page.waitForSelector('#view .hero');
    await until(browser.page, allPhotosShown, undefined, 120000);
    const first = await thumbnails(browser.page);
    assert.ok(first.length >= 6, `${first.length} thumbnails with pictures`);
    for (const th of first) {
      assert.match(th.src, /^\/img\/[0-9a-f]{40}$/, th.url);
      const declared = /-(\d+)x(\d+)\.jpg$/.exec(th.url);
      if (declared && Math.max(Number(declared[1]), Number(declared[2])) > 640) {
        assert.equal(Math.max(th.width, th.height), 640, `${th.url} shown at ${th.width} x ${th.height}`);
      }
    }
    const port = new URL(program.url).host;
    assert.deepEqual([...browser.hosts], [port], 'the browser asked only the program');
    await keepScreenshot(browser.page, 'pictures-first-load');

    // "Rebuild cache" forgets every picture; the next view fetches them again.
    await program.call('RebuildCache');
    await browser.page.reload();
    await browser.page.waitForSelector('#view .hero');
    await until(browser.page, allPhotosShown, undefined, 120000);
    for (const th of await thumbnails(browser.page)) {
      assert.equal((await program.request('GET', th.src)).status, 200, `${th.url} is stored again`);
    }

    // Every picture of the stored home desk on disk before the world goes away.
    const home = (await program.call('LoadCategory', 'home', false)).value.articles;
    const remotes = home.filter((a) => a.hasImage).map((a) => a.image);
    const keys = (await program.call('ImageKeys', remotes)).value;
    assert.equal(Object.keys(keys).length, new Set(remotes).size);
    await browser.close();
    await program.stop();
    await world.stop();

    // Offline, after a restart: the same photographs, from disk only.
    world = await startWorld('offline', { port: world.port });
    program = await startProgram(world, { data });
    browser = await openRecorded(program.url);
    await browser.page.waitForSelector('#view .hero');
    await until(browser.page, allPhotosShown, undefined, 60000);
    const offline = await thumbnails(browser.page);
    assert.ok(offline.length >= 6, `${offline.length} thumbnails with pictures`);
    for (const th of offline) assert.equal(th.src, '/img/' + keys[th.url], th.url);
    assert.equal(browser.callsOf('ImageKeys').length, 0, 'every key came from ImageKeysFast');
    await keepScreenshot(browser.page, 'pictures-offline');
  });
