// The program end to end: pelora-news --serve over the simulated world, driven
// through the browser host's wire format (bridge calls and the event stream).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { BIN, built, startWorld, startProgram, request } = require('./harness');

const opts = { skip: built('news', 'newswire') ? false : `build ${BIN.news} and ${BIN.newswire} first (PELORA_BUILD)`,
  timeout: 180000 };

test('a first start boots from memory, and strangers are refused', opts, async () => {
  const world = await startWorld('offline');
  const app = await startProgram(world);
  try {
    const boot = await app.call('Bootstrap');
    const sourcesAll = boot.value.categories.length && boot.value.sourcesAll;
    assert.equal(boot.value.categories.length, 13);
    assert.ok(boot.text.endsWith(`"saved":[],"read":[],"ticker":[],"savedMeta":{},"readMeta":{},"sourcesUp":0,` +
      `"sourcesAll":${sourcesAll},"version":"1.0.2","appName":"Pelora News"}`), boot.text);

    const noToken = await request(app.port, 'POST', '/bridge/Bootstrap', { body: '[]' });
    assert.equal(noToken.status, 401);
    const foreign = await app.request('POST', '/bridge/Bootstrap', { body: '[]', headers: { Host: `evil.example:${app.port}` } });
    assert.equal(foreign.status, 403);
    const page = await request(app.port, 'GET', `/?token=${app.token}`);
    assert.equal(page.status, 200);
    assert.match(page.headers['set-cookie'][0], /HttpOnly; SameSite=Strict/);
    assert.equal(page.headers['access-control-allow-origin'], undefined);
  } finally {
    await app.stop();
    await world.stop();
  }
});

test('slow feeds: the desk answers within its budget, then the whole desk arrives as an event', opts, async () => {
  const world = await startWorld('slow');
  const app = await startProgram(world);
  const events = app.events();
  try {
    const first = (await app.call('LoadCategory', 'world', true)).value;
    assert.ok(first.elapsed < 1600 + 500, `elapsed ${first.elapsed}`);
    assert.ok(first.articles.every((a) => !a.sourceId.startsWith('gnews.')), 'no Google News story in the first answer');
    const update = await events.waitFor((e) => e.event === 'category_update' && e.data.category === 'world');
    assert.ok(update.data.articles.some((a) => a.sourceId === 'gnews.world'), 'Google News stories merged');
    assert.ok(update.data.articles.length >= first.articles.length);

    // The health desk has only its Google News source: nothing in the first wave.
    const health = (await app.call('LoadCategory', 'health', true)).value;
    assert.deepEqual(health.articles, []);
    assert.equal(health.fromDisk, false);
    const later = await events.waitFor((e) => e.event === 'category_update' && e.data.category === 'health');
    assert.ok(later.data.articles.length > 0);
  } finally {
    events.close();
    await app.stop();
    await world.stop();
  }
});

test('a forced reload while offline answers the stored desk', opts, async () => {
  let world = await startWorld('calm');
  const app = await startProgram(world);
  try {
    const stored = (await app.call('LoadAll', false)).value.world;
    assert.ok(stored.articles.length > 0);
    await world.stop();
    world = await startWorld('offline', { port: world.port });
    const again = (await app.call('LoadCategory', 'world', true)).value;
    assert.equal(again.fromDisk, true);
    assert.equal(again.offline, true);
    assert.deepEqual(again.articles.map((a) => a.id), stored.articles.map((a) => a.id));
  } finally {
    await app.stop();
    await world.stop();
  }
});

test('100 concurrent calls all answer; Bootstrap does not wait for desk loads', opts, async () => {
  const world = await startWorld('slow');
  const app = await startProgram(world);
  try {
    const boot = (await app.call('Bootstrap')).value;
    const desks = boot.categories.map((c) => c.id);
    const t0 = performance.now();
    const quickDone = [];
    const slowDeskDone = [];
    const calls = [];
    for (let i = 0; calls.length < 100; i++) {
      const desk = desks[i % desks.length];
      calls.push(app.call('LoadCategory', desk, true).then((r) => {
        // A desk load that waited for the whole budget on slow feeds.
        if (r.value.elapsed >= 1500) slowDeskDone.push(performance.now() - t0);
        return r;
      }));
      const quick = i % 2 === 0 ? 'Bootstrap' : 'Ticker';
      if (calls.length < 100) calls.push(app.call(quick).then((r) => { quickDone.push(performance.now() - t0); return r; }));
    }
    const results = await Promise.all(calls);
    assert.equal(results.length, 100);
    assert.ok(slowDeskDone.length > 0, 'some desk loads waited on slow feeds');
    // Most quick calls answer before any desk load that waited on slow feeds
    // (the strict form, with feeds that never answer, is a unit test of the host).
    const median = quickDone.sort((a, b) => a - b)[Math.floor(quickDone.length / 2)];
    assert.ok(median < Math.min(...slowDeskDone),
      `half the quick calls ended by ${median} ms, the first slow desk at ${Math.min(...slowDeskDone)} ms`);
  } finally {
    await app.stop();
    await world.stop();
  }
});

test('the live poller pushes "breaking", then "live_stats", when the world publishes new stories', opts, async () => {
  // New stories every second, and a two-second poll interval stored before the start.
  const world = await startWorld('latency = 5ms..20ms\nstories-every = 1s\n');
  const app = await startProgram(world, { settings: { refreshInterval: 2 } });
  const events = app.events();
  try {
    // The first poll primes the seen set; a later one reports what appeared since.
    const breaking = await events.waitFor((e) => e.event === 'breaking', 90000);
    assert.ok(breaking.data.length > 0 && breaking.data.every((a) => a.breaking === true));
    const next = events.received[events.received.indexOf(breaking) + 1]
      || await events.waitFor((e) => events.received.indexOf(e) > events.received.indexOf(breaking));
    assert.equal(next.event, 'live_stats');
    assert.equal(next.data.count, breaking.data.length);
    assert.deepEqual(next.data.breaking.map((a) => a.id), breaking.data.map((a) => a.id));
    assert.equal(next.data.interval, 2);
  } finally {
    events.close();
    await app.stop();
    await world.stop();
  }
});
